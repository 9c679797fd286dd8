/*
 * Starts app-simulator.exe in echo mode with APPDATA set to the given folder and waits for its
 * first line, which must begin with "ready ". It then reads the runtime endpoint file that the
 * simulator wrote under that folder to learn the pipe path and nonce. Any failed step stores a
 * message in failure_ and returns at once, so pipe_path_ and nonce_ are set only when every step
 * succeeded. The wait methods then count lines in the simulator's standard output log, each
 * bounded by the same limit.
 */
#include "bench_app.h"

#include <chrono>

#include "app_link/app_data_dir.h"
#include "windows/whole_file.h"
#include "base/wide_text.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
// The single bound on every wait in this file: startup, line counts and process end.
constexpr auto limit = std::chrono::milliseconds(60s);

// Turns each byte into one wide unit, so the result is right only for ASCII text.
std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Counts lines that begin with start, except the log's first line, because the needle begins with
// a newline. For example, "ready x\nhandshake ok\nhandshake ok\n" counted for "handshake ok" gives
// 2.
std::size_t count_lines(const std::string& log, std::string_view start) {
  const std::string needle = "\n" + std::string(start);
  std::size_t n = 0;
  for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

EchoApp::EchoApp(const std::wstring& appdata, unsigned long connections) {
  host::tools::ChildOptions options;
  options.program = host::tools::program_directory() + L"\\app-simulator.exe";
  options.arguments = {L"echo", L"--connections", std::to_wstring(connections), L"--quiet"};
  options.environment[L"APPDATA"] = appdata;
  process_ = std::make_unique<host::tools::ChildProcess>(options);
  if (!process_->started()) {
    failure_ = "app-simulator.exe did not start: error " + std::to_string(process_->start_error());
    return;
  }
  if (!process_->out().wait_for_text("\n", limit) || !process_->out().contents().starts_with("ready ")) {
    failure_ = "app-simulator.exe did not get ready: " + process_->out().contents() + process_->err().contents();
    return;
  }
  // The nonce is only in the runtime endpoint file; the baselines get it on
  // their command line, the host reads the file itself.
  const std::string file = host::from_wide(reinterpret_cast<const char16_t*>(appdata.c_str())) +
                           "\\com.velmorantix.lab\\browser-context-runtime.json";
  const auto bytes = host::win::read_whole_file(file);
  // Starts out as an error, so that a failed read and a failed decode both end at the single check
  // below.
  host::HostResult<host::RuntimeEndpoint> endpoint = std::unexpected(host::HostError::described("unread"));
  if (bytes) endpoint = host::RuntimeEndpoint::parse(*bytes);
  if (!endpoint) {
    failure_ = "cannot read the runtime endpoint file " + file;
    return;
  }
  pipe_path_ = widen(endpoint->endpoint);
  nonce_ = widen(endpoint->nonce);
}

// The wait stops as soon as n matching lines appear or any "handshake refused" line appears. A
// refusal makes the result false even when the count was reached.
bool EchoApp::wait_for_count(std::string_view line_start, std::size_t n) {
  return process_->out().wait_until(
      [&](const std::string& log) {
        return count_lines(log, line_start) >= n || count_lines(log, "handshake refused") > 0;
      },
      limit) &&
         count_lines(process_->out().contents(), "handshake refused") == 0;
}

bool EchoApp::wait_for_handshake(std::size_t n) { return wait_for_count("handshake ok", n); }

bool EchoApp::wait_for_closed(std::size_t n) { return wait_for_count("closed ", n); }

std::optional<DWORD> EchoApp::wait_for_end() { return process_->wait(limit); }

}  // namespace bench
