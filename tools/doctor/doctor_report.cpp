/*
 * Turns the list of checks into the doctor's answer and its two printed forms. reachable and
 * summary both walk the checks in order, so any Failure blocks and the first Failure alone
 * supplies the headline; Warnings never change either. render_text and render_json both call
 * summary, so the headline in each form names the same check.
 */
#include "doctor/doctor_report.h"

#include "json/json.h"

namespace host::doctor {

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Warning:
      return "warning";
    case Verdict::Failure:
      return "failure";
  }
  // Reached only for a value outside the three enumerators, which is then reported as a failure.
  return "failure";
}

bool Report::reachable() const {
  for (const auto& check : checks) {
    if (check.verdict == Verdict::Failure) return false;
  }
  return true;
}

std::string Report::summary() const {
  for (const auto& check : checks) {
    if (check.verdict != Verdict::Failure) continue;
    std::string text = "the browser cannot reach the host: " + check.found;
    if (!check.advice.empty()) text += "; " + check.advice;
    return text;
  }
  return "the browser will reach the host";
}

// Matches the whole id exactly and returns the first such check, or null when none has it.
const Check* Report::find(std::string_view id) const {
  for (const auto& check : checks) {
    if (check.id == id) return &check;
  }
  return nullptr;
}

std::string render_text(const Report& report) {
  std::string out = "summary: " + report.summary() + "\n";
  for (const auto& check : report.checks) {
    std::string verdict(verdict_name(check.verdict));
    // Pads the verdict to 8 characters so ids line up: "ok" gets six spaces, "warning" and
    // "failure" one each.
    verdict.resize(8, ' ');
    out += verdict + check.id + ": " + check.found;
    if (!check.advice.empty()) out += " -> " + check.advice;
    out += '\n';
  }
  return out;
}

std::string render_json(const Report& report) {
  json::JsonArray checks;
  for (const auto& check : report.checks) {
    json::JsonValue entry;
    entry.set("id", json::JsonValue(check.id));
    entry.set("verdict", json::JsonValue(verdict_name(check.verdict)));
    entry.set("found", json::JsonValue(check.found));
    entry.set("advice", json::JsonValue(check.advice));
    checks.push_back(std::move(entry));
  }
  json::JsonValue root;
  root.set("schema", json::JsonValue("browser-context-doctor/1"));
  // Written from reachable(), the same test exit_code() uses, so the JSON and the exit code agree.
  root.set("reachable", json::JsonValue(report.reachable()));
  root.set("summary", json::JsonValue(report.summary()));
  root.set("checks", json::JsonValue(std::move(checks)));
  return json::to_pretty_json_bytes(root) + "\n";
}

}  // namespace host::doctor
