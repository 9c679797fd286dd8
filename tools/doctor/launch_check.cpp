/*
 * Starts the host as a browser would, sends it nothing, and classifies how it ended. launch_host
 * gathers a LaunchOutcome, and judge_launch reads only that outcome and the same limit. The fixed
 * error reply is recognised by comparing the whole output byte for byte with error_reply_frame, so
 * any extra or missing byte makes it unexpected output.
 */
#include "doctor/launch_check.h"

#include <cstdint>

#include "base/wide_text.h"
#include "common/child_process.h"
#include "json/json.h"
#include "protocol/approved_origin.h"
#include "protocol/host_messages.h"

namespace host::doctor {
namespace {

// The error reply as one frame: its length, little-endian, then the body.
std::string error_reply_frame() {
  const std::string body = json::to_json_bytes(error_reply());
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string frame;
  // Writes the four length bytes lowest first; a 300-byte body (0x12C) gives 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((size >> shift) & 0xFF);
  return frame + body;
}

std::wstring as_wstring(std::string_view utf8) {
  const std::u16string wide = to_wide(utf8);
  // Copies each UTF-16 unit into a wchar_t, which is 16 bits on Windows, so the text is unchanged.
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

LaunchOutcome launch_host(const std::string& host_path, std::chrono::milliseconds limit) {
  LaunchOutcome outcome;
  tools::ChildOptions options;
  options.program = as_wstring(host_path);
  options.arguments = {as_wstring(approved_origin()), L"--parent-window=0"};
  // Taken before the child is created, so elapsed includes the time the process took to start.
  const auto start = std::chrono::steady_clock::now();
  tools::ChildProcess child(options);
  outcome.started = child.started();
  outcome.start_error = child.start_error();
  if (!outcome.started) return outcome;
  // Closing the input is the only thing sent: the host sees its input end before any message
  // arrives.
  child.close_stdin();
  outcome.exit_code = child.wait(limit);
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // An empty exit code means the wait hit the limit, so the process is killed before its output is
  // read.
  if (!outcome.exit_code) child.kill();
  // Gets its own limit, so a launch can take up to about twice `limit` in all.
  child.out().wait_for_end(limit);
  outcome.output = child.out().contents();
  return outcome;
}

Check judge_launch(const LaunchOutcome& outcome, std::chrono::milliseconds limit) {
  Check check{"launch", Verdict::Ok, {}, {}};
  if (!outcome.started) {
    check.verdict = Verdict::Failure;
    check.found = "the host could not be started (Windows error " + std::to_string(outcome.start_error) + ")";
    check.advice = "reinstall the application so that browser-context-host.exe is where the manifest says";
    return check;
  }
  const std::string time = std::to_string(outcome.elapsed.count()) + " ms";
  if (!outcome.exit_code) {
    check.verdict = Verdict::Failure;
    check.found = "the host did not end within " + std::to_string(limit.count()) + " ms of its input closing; killed";
    check.advice = "report this to the application's support with the doctor's output";
    return check;
  }
  const std::string code = std::to_string(*outcome.exit_code);
  // Both must hold: the error frame with any other exit code falls through to the failure branch.
  if (outcome.output == error_reply_frame() && *outcome.exit_code == 1) {
    check.verdict = Verdict::Warning;
    check.found = "the host answered with its fixed error reply and exit code 1 after " + time +
                  ": it could not reach the application";
    check.advice = "start the desktop application (see the runtime check)";
  } else if (outcome.output.empty() && *outcome.exit_code == 0) {
    check.found = "the host connected to the application and ended quietly with exit code 0 after " + time;
  } else {
    check.verdict = Verdict::Failure;
    check.found = "the host ended with exit code " + code + " after " + time + " and " +
                  std::to_string(outcome.output.size()) + " bytes of unexpected output";
    check.advice = "the file at the manifest's path may not be this host: " + std::string("reinstall the application");
  }
  return check;
}

}  // namespace host::doctor
