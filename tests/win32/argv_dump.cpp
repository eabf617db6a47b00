// Stand-in for an outside program under Wine (the mailer, the FTP client): writes the
// arguments it got, as the C runtime parsed them, one per line into NAME.args in the
// current folder, where NAME is how it was called (blat.exe, ftp.exe).
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string name = argc > 0 ? argv[0] : "program";
  const auto slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) name += ".exe";
  std::ofstream out(name + ".args", std::ios::binary | std::ios::trunc);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  return 0;
}
