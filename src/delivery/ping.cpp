#include "delivery/ping.h"

#include "common/run_log.h"
#include "delivery/mechanisms.h"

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

}  // namespace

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

void ping(platform::System& sys, const common::RunContext& run, std::string_view address, std::string_view what,
          std::string_view body) {
  if (address.empty()) return;
  const std::string name = "check-in " + std::string(what);
  const SecretFile config(sys.files, kPingConfig);
  const SecretFile body_file(sys.files, kPingBody);
  const SecretFile output(sys.files, kPingOutput);
  const std::string_view body_name = body.empty() ? std::string_view() : kPingBody;
  if (!write_new(sys.files, kPingConfig, ping_config(address, what, body_name),
                 platform::OpenMode::CreateNewPrivate) ||
      (!body.empty() && !write_new(sys.files, kPingBody, body, platform::OpenMode::CreateNew))) {
    run.note(name + " NOT sent: its files could not be written");
    return;
  }
  platform::CommandOptions quiet;
  quiet.output_file = std::string(kPingOutput);
  const platform::CommandResult result = sys.shell.run(ping_command_line(sys.shell), quiet);
  if (result.started && !result.timed_out && result.exit_status == 0)
    run.note(name + ": sent");
  else
    run.note(name + " NOT sent: curl " + outcome_text(result));
}

}  // namespace delivery
