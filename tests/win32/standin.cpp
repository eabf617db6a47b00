// Stand-in for the outside programs under Wine (the mailer blat.exe, the FTP client
// ftp.exe): a Windows program, since Wine's command interpreter does not wait for Linux
// programs. Each call appends to NAME.log in the current folder (blat.log, ftp.log): the
// command line as the program got it, the arguments as the C runtime parses them, and the
// bytes of every argument that names an existing text file, *.txt (-s:SCRIPT counts as
// SCRIPT). It prints one line, as such programs print what they did.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring name = argc > 0 ? argv[0] : L"standin";
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));

  std::ofstream log(utf8(name.c_str()) + ".log", std::ios::binary | std::ios::app);
  log << "=== call\ncmdline: " << utf8(::GetCommandLineW()) << "\n";
  for (int i = 1; i < argc; ++i) log << "arg: " << utf8(argv[i]) << "\n";
  for (int i = 1; i < argc; ++i) {
    std::wstring file = argv[i];
    if (file.rfind(L"-s:", 0) == 0) file.erase(0, 3);
    if (file.size() < 4 || ::_wcsicmp(file.c_str() + file.size() - 4, L".txt") != 0) continue;
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    log << "file " << utf8(file.c_str()) << " " << bytes.str().size() << ":\n"
        << bytes.str() << "\n";
  }
  log << "=== end\n";
  std::printf("stand-in %s: %d arguments\n", utf8(name.c_str()).c_str(), argc - 1);
  return 0;
}
