// Stand-in for the command-line mailer under Wine: a Windows program, since Wine's command
// interpreter does not wait for Linux programs. Each call appends to blat.log in the
// current folder: the command line as the program got it, the arguments as the C runtime
// parses them, and the bytes of the message file named by the first argument.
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
  std::ofstream log("blat.log", std::ios::binary | std::ios::app);
  log << "=== call\ncmdline: " << utf8(::GetCommandLineW()) << "\n";
  for (int i = 1; i < argc; ++i) log << "arg: " << utf8(argv[i]) << "\n";
  if (argc > 1) {
    std::ifstream body(argv[1], std::ios::binary);
    std::ostringstream bytes;
    bytes << body.rdbuf();
    log << "body-bytes: " << bytes.str().size() << "\n" << bytes.str() << "\n=== end\n";
  }
  std::printf("stand-in mailer: %d arguments\n", argc - 1);
  return 0;
}
