// What the doctor found: one verdict per check, the summary a support
// engineer reads first, the text and JSON forms, and the exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::doctor {

enum class Verdict { Ok, Warning, Failure };

std::string_view verdict_name(Verdict verdict);  // "ok", "warning", "failure"

// One check: a stable identifier, the verdict, what was found and what to
// do about it (empty when nothing is to be done).
struct Check {
  std::string id;
  Verdict verdict = Verdict::Ok;
  std::string found;
  std::string advice;
};

struct Report {
  std::vector<Check> checks;

  // True when no check failed: nothing keeps the browser from reaching the
  // host. Warnings do not block.
  bool reachable() const;
  // "the browser will reach the host", or the first failure and its advice.
  std::string summary() const;
  // The checks with this id prefix (for tests and for the summary).
  const Check* find(std::string_view id) const;
  // 0 reachable, 1 blocked.
  int exit_code() const { return reachable() ? 0 : 1; }
};

// The summary line, then one line per check:
//   <verdict padded> <id>: <found> [-> <advice>]
std::string render_text(const Report& report);

// {"checks":[{"advice":..,"found":..,"id":..,"verdict":..},...],"reachable":..,
//  "schema":"browser-context-doctor/1","summary":..}, pretty, as documented in
// docs/troubleshooting.md.
std::string render_json(const Report& report);

}  // namespace host::doctor
