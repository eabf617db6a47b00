#include "delivery/ping.h"

#include "common/run_log.h"
#include "delivery/mechanisms.h"
#include "platform/cp852.h"

namespace delivery {
namespace {

// Writes a file made new (owner-only for the config); false when it cannot be written.
// No alert: a ping is no part of the backup.
bool write_new(platform::Files& files, std::string_view name, std::string_view bytes,
               platform::OpenMode how) {
  platform::Opened opened = files.open(name, how);
  if (!opened.file) return false;
  return bytes.empty() || !opened.file->write(bytes.data(), bytes.size());
}

// One call to the monitor.
struct Call {
  std::string name;    // as the log names it
  std::string config;  // curl's config
  std::string_view body;
  int limit_seconds = 0;  // of curl, the run's command time limit
};

// Writes the call's files, runs curl and logs what became of it.
void call(platform::System& sys, const common::RunContext& run, const Call& c) {
  const std::string& name = c.name;
  const std::string_view body = c.body;
  const SecretFile config_file(sys.files, kPingConfig);
  const SecretFile body_file(sys.files, kPingBody);
  const SecretFile output(sys.files, kPingOutput);
  if (!write_new(sys.files, kPingConfig, c.config, platform::OpenMode::CreateNewPrivate) ||
      (!body.empty() && !write_new(sys.files, kPingBody, body, platform::OpenMode::CreateNew))) {
    run.note(name + " NOT sent: its files could not be written");
    return;
  }
  platform::CommandOptions quiet;
  quiet.output_file = std::string(kPingOutput);
  quiet.limit_seconds = c.limit_seconds;
  const platform::CommandResult result = sys.shell.run(ping_command_line(sys.shell), quiet);
  if (result.started && !result.timed_out && result.exit_status == 0)
    run.note(name + ": sent");
  else
    run.note(name + " NOT sent: curl " + outcome_text(result));
}

// Every byte but the unreserved characters of a URL as %XX.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string push_config(std::string_view address, int status, std::string_view subject) {
  const std::string_view base = address.substr(0, address.find('?'));
  std::string text = "url = \"" + std::string(base) + "?status=" + (status == 0 ? "up" : "down") +
                     "&msg=" + percent_encoded(platform::utf8_of_cp852(subject)) + "\"\n";
  text += "max-time = " + std::to_string(kPingSeconds) + "\n";
  return text + "fail\nsilent\nshow-error\n";
}

std::string ping_config(std::string_view address, std::string_view what,
                        std::string_view body_file) {
  std::string text = "url = \"" + std::string(address) + "/" + std::string(what) + "\"\n";
  text += "max-time = " + std::to_string(kPingSeconds) + "\n";
  text += "fail\nsilent\nshow-error\n";
  if (!body_file.empty()) text += "data-binary = \"@" + std::string(body_file) + "\"\n";
  return text;
}

std::string ping_command_line(platform::Shell& shell) {
  return "curl -K " + shell.quote_argument(kPingConfig);
}

void ping(platform::System& sys, const common::RunContext& run, const common::SettingsFile& ini,
          std::string_view what, std::string_view body) {
  if (ini.ping.empty()) return;
  const std::string_view body_name = body.empty() ? std::string_view() : kPingBody;
  call(sys, run,
       {"check-in " + std::string(what), ping_config(ini.ping, what, body_name), body,
        platform::command_time_limit_seconds(ini.command_seconds)});
}

void check_in_start(platform::System& sys, const common::RunContext& run,
                    const common::SettingsFile& ini) {
  if (ini.ping_style == common::PingStyle::Healthchecks) ping(sys, run, ini, "start");
}

void check_in_end(platform::System& sys, const common::RunContext& run,
                  const common::SettingsFile& ini, int status, std::string_view subject,
                  std::string_view block) {
  if (ini.ping_style == common::PingStyle::Healthchecks) {
    ping(sys, run, ini, std::to_string(status), block);
  } else if (!ini.ping.empty()) {
    call(sys, run,
         {status == 0 ? "check-in up" : "check-in down", push_config(ini.ping, status, subject),
          {}, platform::command_time_limit_seconds(ini.command_seconds)});
  }
}

}  // namespace delivery
