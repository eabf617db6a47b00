// The system log on Linux: syslog(3), ident zipkopia, one message an event.
#include <syslog.h>

#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

class Syslog : public SystemLog {
 public:
  EventSource register_source(OsError& error) override {
    error = {};
    return EventSource::Known;
  }

  OsError write(const SystemEvent& event) override {
    // One message, its lines ending in LF as the system log's readers expect.
    std::string text = cut_event_text(event.text, kSyslogEventBytes, false);
    std::erase(text, '\r');
    while (text.ends_with('\n')) text.pop_back();
    const int priority = event.kind == EventKind::Error     ? LOG_ERR
                         : event.kind == EventKind::Warning ? LOG_WARNING
                                                            : LOG_INFO;
    ::openlog("zipkopia", LOG_PID, LOG_USER);
    ::syslog(priority, "%s", text.c_str());
    ::closelog();
    return {};
  }
};

}  // namespace

SystemLog& native_system_log() {
  static Syslog log;
  return log;
}

}  // namespace platform
