// The program's events on Windows (under Wine in the test runs): ZIPKOPIA.EXE carries the
// message table of every event ID the run writes, each message giving the event's text
// alone; the event source is registered in the registry with this program's file and every
// event type, once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {

constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\zipkopia";

// The message `id` of a module's message table with the one insert given; empty when the
// table has no such message.
std::wstring message(HMODULE module, DWORD id, const wchar_t* insert) {
  wchar_t out[512] = {};
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(insert)};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), out,
                                 512, reinterpret_cast<va_list*>(args));
  return std::wstring(out, n);
}

TEST(EventLog, TheProgramCarriesTheMessageOfEveryEventItWrites) {
  const HMODULE exe = LoadLibraryExW(ZIPKOPIA_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, exe) << GetLastError();
  for (DWORD id : {100u, 101u, 102u, 103u})
    EXPECT_EQ(L"zipkopia BIURO: 24\\11 status 2\r\n\r\nthe block\r\n",
              message(exe, id, L"zipkopia BIURO: 24\\11 status 2\r\n\r\nthe block\r\n"))
        << id;
  EXPECT_EQ(L"", message(exe, 104, L"x"));
  FreeLibrary(exe);
}

std::wstring registered_value(const wchar_t* name, DWORD& type) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, value,
                   &size) != ERROR_SUCCESS)
    return L"(none)";
  return value;
}

TEST(EventLog, TheSourceIsRegisteredWithThisProgramOnce) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  platform::SystemLog& log = platform::native_system_log();
  platform::OsError error;
  EXPECT_EQ(platform::EventSource::RegisteredNow, log.register_source(error));
  EXPECT_FALSE(error);
  wchar_t own[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  DWORD type = 0;
  EXPECT_EQ(own, registered_value(L"EventMessageFile", type));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
  const std::wstring types = registered_value(L"TypesSupported", type);
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(7u, static_cast<unsigned>(types.empty() ? 0 : types[0]));
  EXPECT_EQ(platform::EventSource::Known, log.register_source(error));
  // Another file registered under the name (the program moved): this one takes it over.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_SET_VALUE, &key));
  const wchar_t other[] = L"C:\\OLD\\ZIPKOPIA.EXE";
  RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(other),
                 sizeof other);
  RegCloseKey(key);
  EXPECT_EQ(platform::EventSource::RegisteredNow, log.register_source(error));
  EXPECT_EQ(own, registered_value(L"EventMessageFile", type));
  EXPECT_FALSE(log.write({100, platform::EventKind::Information, "zipkopia: a test event"}));
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
}

}  // namespace
