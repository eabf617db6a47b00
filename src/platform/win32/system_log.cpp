// The system log on Windows: the Application log, source zipkopia. The message table of
// the events (IDs 100-103, each "%1": the text as given) is compiled into ZIPKOPIA.EXE
// (events.mc), so a registered source shows the text alone in Event Viewer; an event of an
// unregistered source is written all the same and shown after the viewer's line that its
// description cannot be found.
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace platform {
namespace {

constexpr wchar_t kSource[] = L"zipkopia";
constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\zipkopia";
constexpr DWORD kTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

std::wstring own_file() {
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) return std::wstring(name.data(), n);
    name.resize(name.size() * 2);
  }
}

std::wstring utf16_of_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// True when the source's key names this program's file and every type of its events.
bool registered_for(const std::wstring& file) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  wchar_t value[4096] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD types = 0, types_size = sizeof types;
  const bool known =
      RegQueryValueExW(key, L"EventMessageFile", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      RegQueryValueExW(key, L"TypesSupported", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(&types), &types_size) == ERROR_SUCCESS &&
      types == kTypes && CompareStringOrdinal(value, -1, file.c_str(), -1, TRUE) == CSTR_EQUAL;
  RegCloseKey(key);
  return known;
}

class ApplicationLog : public SystemLog {
 public:
  EventSource register_source(OsError& error) override {
    error = {};
    const std::wstring file = own_file();
    if (file.empty()) {
      error.code = static_cast<int>(GetLastError());
      return EventSource::NotRegistered;
    }
    if (registered_for(file)) return EventSource::Known;
    HKEY key = nullptr;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_SET_VALUE,
                             nullptr, &key, nullptr);
    if (r == ERROR_SUCCESS) {
      r = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(file.c_str()),
                         static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
      if (r == ERROR_SUCCESS)
        r = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&kTypes), sizeof kTypes);
      RegCloseKey(key);
    }
    if (r != ERROR_SUCCESS) {
      error.code = static_cast<int>(r);
      return EventSource::NotRegistered;
    }
    return EventSource::RegisteredNow;
  }

  OsError write(const SystemEvent& event) override {
    HANDLE source = RegisterEventSourceW(nullptr, kSource);
    if (!source) return OsError{static_cast<int>(GetLastError())};
    const std::wstring text = utf16_of_utf8(cut_event_text(event.text, kWindowsEventChars, true));
    const WORD type = event.kind == EventKind::Error     ? EVENTLOG_ERROR_TYPE
                      : event.kind == EventKind::Warning ? EVENTLOG_WARNING_TYPE
                                                         : EVENTLOG_INFORMATION_TYPE;
    LPCWSTR strings[] = {text.c_str()};
    OsError error;
    if (!ReportEventW(source, type, 0, event.id, nullptr, 1, 0, strings, nullptr))
      error.code = static_cast<int>(GetLastError());
    DeregisterEventSource(source);
    return error;
  }
};

}  // namespace

SystemLog& native_system_log() {
  static ApplicationLog log;
  return log;
}

}  // namespace platform
