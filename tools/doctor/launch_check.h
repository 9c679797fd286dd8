// The optional launch: the host started as a browser starts it, with
// nothing sent and its input closed at once, and what came back judged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "doctor/doctor_report.h"

namespace host::doctor {

// What one launch gave.
struct LaunchOutcome {
  bool started = false;
  unsigned long start_error = 0;
  std::optional<unsigned long> exit_code;  // nothing when killed at the limit
  std::string output;                      // standard output, whole
  std::chrono::milliseconds elapsed{0};
};

// Starts `host_path` with the approved origin and --parent-window=0, its
// standard input and output on pipes, closes its input, and waits at most
// `limit` for it to end (killing it after that).
LaunchOutcome launch_host(const std::string& host_path, std::chrono::milliseconds limit);

// The fixed error reply means the host could not reach the application;
// a quiet end with exit code 0 means it connected.
Check judge_launch(const LaunchOutcome& outcome, std::chrono::milliseconds limit);

}  // namespace host::doctor
