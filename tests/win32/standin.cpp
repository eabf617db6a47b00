// Stand-in for the outside programs under Wine (the mailer blat.exe, the FTP client
// ftp.exe): a Windows program, since Wine's command interpreter does not wait for Linux
// programs. Each call appends to NAME.log in the current folder (blat.log, ftp.log): the
// command line as the program got it, the arguments as the C runtime parses them, and the
// bytes of every argument that names an existing text file, *.txt (-s:SCRIPT counts as
// SCRIPT). It prints one line, as such programs print what they did.
//
// As the FTP client, a script line "literal SIZE NAME" (or "quote SIZE NAME") is answered
// as the Windows client prints a server's reply: "213 N", N the size of NAME in the current
// folder (the folder stands for the server), less %STANDIN_SHORT% bytes when that is set;
// "550 ..." when there is no such file. With %STANDIN_NO_SIZE% set it plays a server that
// knows neither SIZE nor MLST ("502 ...", "500 ...") but lists: "dir NAME" prints the
// Unix-style listing line of NAME between the replies of the data connection.
//
// As rclone, "check FILE REMOTE ..." is answered as rclone's check with --combined -
// prints it: the hash it used and "= FILE"; "* FILE" and exit status 1 when
// %STANDIN_RCLONE% is "differs".
//
// With %STANDIN_HANG% naming the program (blat, ftp), it starts a copy of itself that
// appends a line to heartbeat.txt every 100 ms, and then both never end: a hung command
// with a tree of processes.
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

// The copy started by a hung stand-in: shows that it lives by a heartbeat.
int heartbeat() {
  for (;;) {
    std::ofstream("heartbeat.txt", std::ios::app) << "beat\n";
    ::Sleep(100);
  }
}

std::string environment(const char* name) {
  char value[256];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The size of a file in the current folder, less %STANDIN_SHORT%; -1 when there is none.
long long served_size(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return -1;
  long long size = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::string short_by = environment("STANDIN_SHORT");
  if (!short_by.empty()) size -= std::stoll(short_by);
  return size;
}

// The replies of the queries in an FTP script, as the client prints them.
void answer_queries(const std::string& script) {
  std::istringstream lines(script);
  std::string line;
  const bool no_size = !environment("STANDIN_NO_SIZE").empty();
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto argument = [&](const char* command) {
      return line.rfind(command, 0) == 0 ? line.substr(std::string(command).size()) : "";
    };
    if (const std::string name = argument("literal SIZE "); !name.empty()) {
      const long long size = served_size(name);
      if (no_size)
        std::printf("502 Command not implemented.\n");
      else if (size < 0)
        std::printf("550 %s: The system cannot find the file specified.\n", name.c_str());
      else
        std::printf("213 %lld\n", size);
    } else if (!argument("literal MLST ").empty()) {
      std::printf("500 'MLST': command not understood.\n");
    } else if (const std::string listed = argument("dir "); !listed.empty()) {
      const long long size = served_size(listed);
      std::printf("200 PORT command successful.\n150 Opening ASCII mode data connection.\n");
      if (size >= 0)
        std::printf("-rw-r--r--   1 owner    group    %10lld Dec 03 09:15 %s\n", size,
                    listed.c_str());
      std::printf("226 Transfer complete.\n");
    }
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc > 1 && std::wstring(argv[1]) == L"--heartbeat") return heartbeat();
  std::wstring name = argc > 0 ? argv[0] : L"standin";
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));

  std::ofstream log(utf8(name.c_str()) + ".log", std::ios::binary | std::ios::app);
  log << "=== call\ncmdline: " << utf8(::GetCommandLineW()) << "\n";
  for (int i = 1; i < argc; ++i) log << "arg: " << utf8(argv[i]) << "\n";
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::wstring file = argv[i];
    const bool is_script = file.rfind(L"-s:", 0) == 0;
    if (is_script) file.erase(0, 3);
    if (file.size() < 4 || ::_wcsicmp(file.c_str() + file.size() - 4, L".txt") != 0) continue;
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    log << "file " << utf8(file.c_str()) << " " << bytes.str().size() << ":\n"
        << bytes.str() << "\n";
    if (is_script) script = bytes.str();
  }
  log << "=== end\n";
  log.close();
  std::printf("stand-in %s: %d arguments\n", utf8(name.c_str()).c_str(), argc - 1);
  answer_queries(script);
  int status = 0;
  if (name == L"rclone" && argc > 2 && std::wstring(argv[1]) == L"check") {
    const bool differs = environment("STANDIN_RCLONE") == "differs";
    std::printf("2024/12/03 09:15:01 INFO  : Using md5 for hash comparisons\n%s %s\n",
                differs ? "*" : "=", utf8(argv[2]).c_str());
    status = differs ? 1 : 0;
  }
  std::fflush(stdout);
  if (environment("STANDIN_HANG") == utf8(name.c_str())) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --heartbeat";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &child)) {
      ::CloseHandle(child.hThread);
      ::CloseHandle(child.hProcess);
    }
    for (;;) ::Sleep(1000);
  }
  return status;
}
