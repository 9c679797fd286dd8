/*
 * Diagnoses why a browser might fail to reach the native messaging host, and appends one Check
 * (verdict, finding, advice) to a Report for each question it answers. run_checks reads the
 * registration marker first, because the host name it names narrows the registry lookup. Each
 * browser's policies and host keys are then checked in the order that browser reads them. Each
 * manifest those keys point to is judged once by the browser's rules, the host's own rules and
 * file safety, and the runtime endpoint file is checked last. Files, pipes and registry roots are
 * reached only through DoctorInputs.
 */
#include "doctor/doctor_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "app_link/app_contract.h"
#include "app_link/runtime_endpoint.h"
#include "base/path_join.h"
#include "base/wide_text.h"
#include "json/json.h"
#include "protocol/approved_origin.h"
#include "registration/native_host_names.h"
#include "registration/registration.h"
#include "registration/registration_ownership.h"
#include "windows/registry_value.h"
#include "windows/whole_file.h"

namespace host::doctor {
namespace {

using win::RegistryHive;
using win::RegistryView;

// No manifest path is longer; longer values are judged by type and size.
constexpr std::uint32_t max_value_bytes = 65536;
// Policy lists longer than this are not read further.
constexpr std::uint32_t max_policy_entries = 1000;

// The documents the doctor reads are a few hundred bytes; a larger file is
// not read at all.
constexpr std::uint64_t max_document_bytes = 1 << 20;

// Several checks append this text to their advice, so that every finding points at the same repair
// command.
constexpr std::string_view repair_advice =
    "run \"browser-context-host.exe --repair-registration\" as the user (the application's installer does this)";

// One browser's registry locations. The order of host_folders matters, because lookup walks the
// folders in that order and the first key with a text value is the one reported as used.
struct Browser {
  std::string_view id;    // in check identifiers
  std::string_view name;  // in the text
  // The folders of host keys the browser reads, its own first.
  std::vector<std::string_view> host_folders;
  std::string_view policy_key;
};

// A function-local static, so the array is built once, on the first call. Its order is the order
// of the checks in the report, and it decides which browser's id names a shared manifest's checks.
const std::array<Browser, 2>& browsers() {
  static const std::array<Browser, 2> all = {
      Browser{"chrome", "Chrome", {"Software\\Google\\Chrome\\NativeMessagingHosts"}, "Software\\Policies\\Google\\Chrome"},
      Browser{"edge",
              "Edge",
              {"Software\\Microsoft\\Edge\\NativeMessagingHosts", "Software\\Google\\Chrome\\NativeMessagingHosts"},
              "Software\\Policies\\Microsoft\\Edge"},
  };
  return all;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// check_manifest compares an error's message with this same text to tell the size refusal apart
// from other read errors, so both uses must keep the identical text.
const std::string_view too_large = "larger than 1 MiB";

// The file read whole, unless it is larger than any of the documents: then
// an error of kind InvalidData described by too_large.
HostResult<std::string> read_document(const DoctorInputs& in, const std::string& path) {
  // The size is tested before reading. When the facts carry no size, as for a missing file, the
  // read still runs and its own error, such as NotFound, reaches the caller.
  const FileFacts facts = in.system.file_facts(path);
  if (facts.size && *facts.size > max_document_bytes) {
    return std::unexpected(HostError::fixed(ErrorKind::InvalidData, too_large));
  }
  return win::read_whole_file(path);
}

// Prefers the numeric OS code when the error carries one, and falls back to the error's message
// when it does not.
std::string os_error_text(const HostError& error) {
  if (auto code = error.os_code()) return "Windows error " + std::to_string(*code);
  return error.message();
}

// ---- the registration marker --------------------------------------------

struct MarkerState {
  std::optional<std::string> host_name;  // the installed host name, when the marker names one
};

// Pushes exactly one "marker" check on every path, and its verdict is only ever Ok or Warning. A
// host name is returned only once judge_marker has accepted the file's contents.
MarkerState check_marker(const DoctorInputs& in, Report& report) {
  MarkerState state;
  Check check{"marker", Verdict::Ok, {}, {}};
  if (!in.app_data_dir) {
    check.verdict = Verdict::Warning;
    check.found = "APPDATA is not set, so the registration marker cannot be found";
    check.advice = "run the doctor as the user whose browser fails, from a normal session";
    report.checks.push_back(std::move(check));
    return state;
  }
  const std::string path = join_path(*in.app_data_dir, REGISTRATION_MARKER_FILE);
  auto bytes = read_document(in, path);
  if (!bytes) {
    check.verdict = Verdict::Warning;
    check.found = bytes.error().kind() == ErrorKind::NotFound
                      ? "no registration marker at " + path
                      : "the registration marker " + path + " cannot be read (" + os_error_text(bytes.error()) + ")";
    check.advice = "without it --repair-registration does nothing; enable the browser connection in the application, "
                   "which writes the marker and the manifest";
    report.checks.push_back(std::move(check));
    return state;
  }
  auto judged = judge_marker(*bytes);
  if (!judged) {
    check.verdict = Verdict::Warning;
    check.found = "the registration marker " + path + " is not this application's (" +
                  judged.error().message() + ")";
    check.advice = "enable the browser connection in the application again, which writes the marker anew; until "
                   "then --repair-registration fails";
    report.checks.push_back(std::move(check));
    return state;
  }
  // The name is recorded before the enabled test, so a disabled marker still narrows the registry
  // lookup to the host it names.
  state.host_name = judged->host_name;
  if (!registration_enabled(judged->marker)) {
    check.verdict = Verdict::Warning;
    check.found = "the marker names host " + quoted(judged->host_name) + " but the browser connection is not enabled";
    check.advice = "turn the browser connection on in the application; --repair-registration does nothing until then";
  } else {
    check.found = "the marker names host " + quoted(judged->host_name) + ", browser connection enabled";
  }
  report.checks.push_back(std::move(check));
  return state;
}

// ---- policies --------------------------------------------------------------

std::string_view hive_label(const RegistryRoot& root, const DoctorInputs& in) {
  // Compares addresses, not hive values, so only the machine root object itself is labelled HKLM.
  // Every other root, the user's included, is labelled HKCU.
  return &root == &in.roots.machine ? "HKLM" : "HKCU";
}

win::RegistryKeyPath key_at(const RegistryRoot& root, RegistryView view, std::string_view subkey) {
  // The root's prefix is put in front of every subkey, so all reads under one root share the same
  // base path.
  return {root.hive, view, root.prefix + std::string(subkey)};
}

struct PolicyValue {
  std::string source;  // "HKLM" or "HKCU"
};

struct ListPolicy {
  std::string source;
  std::vector<std::string> entries;
};

struct BrowserPolicy {
  bool user_level_allowed = true;
  std::string user_level_source;
  std::optional<std::uint32_t> launch_directly;
  std::string launch_directly_source;
  std::optional<ListPolicy> blocklist;
  std::optional<ListPolicy> allowlist;
  std::vector<std::string> unreadable;  // policies that could not be read
};

// A machine policy wins over the same user policy.
std::optional<std::uint32_t> read_dword_policy(const DoctorInputs& in, const Browser& browser, std::string_view name,
                                               std::string& source, std::vector<std::string>& unreadable) {
  // The machine root is tried first, so its value wins when both roots hold one. A read error is
  // noted and the user root is still tried. An absent value, or one of the wrong type or size, is
  // skipped without a note.
  for (const RegistryRoot* root : {&in.roots.machine, &in.roots.user}) {
    auto value = win::read_registry_value(key_at(*root, RegistryView::Bits64, browser.policy_key), name,
                                          win::registry_type_dword, 4);
    if (!value) {
      unreadable.push_back(std::string(hive_label(*root, in)) + " " + std::string(name));
      continue;
    }
    // An empty inner optional means the value is absent. A value of the wrong type or length is
    // treated the same way, so the next root can still supply the policy.
    if (!*value || (*value)->type != win::registry_type_dword || (*value)->bytes.size() != 4) continue;
    std::uint32_t number = 0;
    // Copying into an aligned integer avoids reading a possibly unaligned byte buffer as a number.
    std::memcpy(&number, (*value)->bytes.data(), 4);
    source = hive_label(*root, in);
    return number;
  }
  return std::nullopt;
}

// A list policy: the values of a key, each a host name; the current name
// first, then the name it had before.
std::optional<ListPolicy> read_list_policy(const DoctorInputs& in, const Browser& browser,
                                           std::initializer_list<std::string_view> names,
                                           std::vector<std::string>& unreadable) {
  // Roots are walked machine first and names current first, and the first key holding any values
  // is returned whole. Lists are never merged, so a machine list under the old name beats a user
  // list under the current name.
  for (const RegistryRoot* root : {&in.roots.machine, &in.roots.user}) {
    for (std::string_view name : names) {
      const std::string subkey = std::string(browser.policy_key) + "\\" + std::string(name);
      auto values = win::read_registry_values(key_at(*root, RegistryView::Bits64, subkey), max_policy_entries, 4096);
      if (!values) {
        unreadable.push_back(std::string(hive_label(*root, in)) + " " + std::string(name));
        continue;
      }
      // A key that exists but holds no values counts as no policy, and the search moves on to the
      // next name or root.
      if (values->empty()) continue;
      ListPolicy list{std::string(hive_label(*root, in)) + " " + std::string(name), {}};
      for (const auto& entry : *values) {
        // Values that are not strings are dropped, so the list may come back with fewer entries
        // than the key holds.
        if (auto text = win::registry_string(entry.value)) list.entries.push_back(*text);
      }
      return list;
    }
  }
  return std::nullopt;
}

// user_level_allowed stays true unless a policy value exists and is 0. Each source string stays
// empty when no root supplied that policy.
BrowserPolicy read_policy(const DoctorInputs& in, const Browser& browser) {
  BrowserPolicy policy;
  if (auto user_level = read_dword_policy(in, browser, "NativeMessagingUserLevelHosts", policy.user_level_source,
                                          policy.unreadable)) {
    policy.user_level_allowed = *user_level != 0;
  }
  policy.launch_directly = read_dword_policy(in, browser, "NativeHostsExecutablesLaunchDirectly",
                                             policy.launch_directly_source, policy.unreadable);
  policy.blocklist = read_list_policy(in, browser, {"NativeMessagingBlocklist", "NativeMessagingBlacklist"},
                                      policy.unreadable);
  policy.allowlist = read_list_policy(in, browser, {"NativeMessagingAllowlist", "NativeMessagingWhitelist"},
                                      policy.unreadable);
  return policy;
}

// A missing list names nothing, so a host with no block list is never blocked.
bool listed(const std::optional<ListPolicy>& list, std::string_view entry) {
  return list && std::find(list->entries.begin(), list->entries.end(), entry) != list->entries.end();
}

// Blocked when the block list names the host or "*" and the allow list does
// not name it.
bool blocked(const BrowserPolicy& policy, std::string_view host_name) {
  // Worked example: a block list ["*"] with an allow list ["a.b"] leaves host "a.b" allowed and
  // blocks host "c.d". With no allow list, "*" blocks every host.
  return (listed(policy.blocklist, host_name) || listed(policy.blocklist, "*")) && !listed(policy.allowlist, host_name);
}

// ---- the registry lookup -------------------------------------------------

struct Candidate {
  std::string label;         // e.g. HKCU\Software\...\name (32-bit view)
  std::string host_name;     // the key's host name
  const RegistryRoot* root;  // the hive it was read from
  std::optional<std::string> manifest_path;  // the default value, when it is text
  std::optional<win::RegistryValue> value;   // the default value as stored
  // Set only when reading the key failed. An absent key yields no candidate at all, so a candidate
  // always holds either an error or a value.
  std::optional<std::string> error;          // the key could not be read
};

// The keys the browser reads for a host name, in its order: the user's hive
// (unless policy turns user-level hosts off) before the machine's, its own
// folder before the folders it falls back to, the 32-bit view before the
// 64-bit one. The user's Software tree is the same in both views, so it is
// read once.
std::vector<Candidate> lookup(const DoctorInputs& in, const Browser& browser, std::string_view host_name,
                              bool user_level_allowed) {
  // Worked order for a browser with two folders and user-level hosts allowed: HKCU own folder,
  // HKCU fallback folder, HKLM own folder 32-bit, then 64-bit, HKLM fallback folder 32-bit, then
  // 64-bit. That is at most six candidates, and three for a browser with a single folder.
  std::vector<Candidate> found;
  for (const RegistryRoot* root : {&in.roots.user, &in.roots.machine}) {
    if (root == &in.roots.user && !user_level_allowed) continue;
    for (std::string_view folder : browser.host_folders) {
      const std::string subkey = std::string(folder) + "\\" + std::string(host_name);
      // Sharing is decided by the hive, not by the root object, so any root in the CurrentUser
      // hive is read in the 64-bit view only.
      const bool shared = root->hive == RegistryHive::CurrentUser;
      for (RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
        if (shared && view == RegistryView::Bits32) continue;
        Candidate candidate;
        candidate.host_name = std::string(host_name);
        candidate.root = root;
        candidate.label = std::string(hive_label(*root, in)) + "\\" + subkey +
                          (shared ? "" : view == RegistryView::Bits32 ? " (32-bit view)" : " (64-bit view)");
        // The empty name reads the key's default value, which is where the manifest path is
        // stored.
        auto value = win::read_registry_value(key_at(*root, view, subkey), "", win::registry_type_sz, max_value_bytes);
        if (!value) {
          candidate.error = os_error_text(value.error());
        } else if (*value) {
          candidate.value = **value;
          // The path stays empty when the stored value is not text. The candidate is still kept so
          // that it can be reported as unusable.
          candidate.manifest_path = win::registry_string(**value);
        } else {
          continue;
        }
        found.push_back(std::move(candidate));
      }
    }
  }
  return found;
}

// The keys the browser ignores because policy turns user-level hosts off.
std::vector<Candidate> ignored_user_keys(const DoctorInputs& in, const Browser& browser, std::string_view host_name) {
  // Runs the lookup as if user-level hosts were allowed, then keeps only the candidates read from
  // the user root object.
  std::vector<Candidate> all = lookup(in, browser, host_name, true);
  std::erase_if(all, [&](const Candidate& c) { return c.root != &in.roots.user; });
  return all;
}

struct Effective {
  const Browser* browser;
  std::string host_name;
  std::string manifest_path;
  std::string label;
};

// Joins the labels from index from onward, separated by "; ". A from at or past the end gives an
// empty string.
std::string join_labels(const std::vector<Candidate>& keys, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < keys.size(); ++i) {
    if (!text.empty()) text += "; ";
    text += keys[i].label;
  }
  return text;
}

// Pushes two checks on every path, ".policy" and then ".registry". The used key is returned
// whenever one with a text value exists, even when that key fails the ownership judgement, so its
// manifest is still examined.
std::optional<Effective> check_browser(const DoctorInputs& in, const Browser& browser,
                                       const std::optional<std::string>& marker_host, Report& report) {
  // With a marker only its host name is looked up. Without one, the release name is tried before
  // the dev name.
  const std::vector<std::string_view> names =
      marker_host ? std::vector<std::string_view>{*marker_host}
                  : std::vector<std::string_view>{HOST_NAME_RELEASE, HOST_NAME_DEV};
  const BrowserPolicy policy = read_policy(in, browser);
  const std::string prefix(browser.id);

  // The policies first: they decide which keys count.
  Check policy_check{prefix + ".policy", Verdict::Ok, {}, {}};
  std::vector<std::string> notes;
  // This note always comes first, unless a block finding is later put in front of it.
  notes.push_back(policy.user_level_allowed
                      ? std::string("user-level hosts allowed")
                      : "user-level hosts turned off (NativeMessagingUserLevelHosts = 0 in " +
                            policy.user_level_source + "): only keys under HKLM count");
  if (policy.blocklist) notes.push_back("block list in " + policy.blocklist->source);
  if (policy.allowlist) notes.push_back("allow list in " + policy.allowlist->source);
  notes.push_back(policy.launch_directly && *policy.launch_directly != 0
                      ? "executables launched directly (NativeHostsExecutablesLaunchDirectly in " +
                            policy.launch_directly_source + "; the host works either way)"
                      : std::string("hosts launched through cmd.exe (no direct-launch policy)"));
  for (const auto& name : policy.unreadable) notes.push_back("policy " + name + " could not be read");
  // Only the first blocked name is reported. Blocklist is certain to be present here, because
  // blocked() is true only when the block list names something.
  for (std::string_view name : names) {
    if (blocked(policy, name)) {
      policy_check.verdict = Verdict::Failure;
      notes.insert(notes.begin(), std::string(browser.name) + " policy blocks host " + quoted(name) + " (" +
                                      policy.blocklist->source +
                                      (policy.allowlist ? ", not in " + policy.allowlist->source : std::string()) +
                                      ")");
      policy_check.advice = "ask the administrator to add " + quoted(name) + " to NativeMessagingAllowlist or take it "
                            "off NativeMessagingBlocklist";
      break;
    }
  }
  // Unreadable policies lower an Ok verdict to Warning but never hide a block failure.
  if (policy_check.verdict == Verdict::Ok && !policy.unreadable.empty()) {
    policy_check.verdict = Verdict::Warning;
    policy_check.advice = "run the doctor as the affected user; a policy that cannot be read may still apply";
  }
  for (const auto& note : notes) {
    if (!policy_check.found.empty()) policy_check.found += "; ";
    policy_check.found += note;
  }
  report.checks.push_back(std::move(policy_check));

  // Then the keys, in the browser's order.
  Check key_check{prefix + ".registry", Verdict::Ok, {}, {}};
  std::vector<Candidate> keys;
  // The first name with any key at all wins, even when none of its keys holds a text value. Later
  // names are then not tried.
  for (std::string_view name : names) {
    keys = lookup(in, browser, name, policy.user_level_allowed);
    if (!keys.empty()) break;
  }
  // The first key with a text value is the one the browser uses.
  const auto used = std::find_if(keys.begin(), keys.end(), [](const Candidate& c) { return c.manifest_path.has_value(); });
  if (used == keys.end()) {
    key_check.verdict = Verdict::Failure;
    std::vector<Candidate> ignored;
    // Ignored user keys are looked for only when policy turned them off, trying the names in the
    // same order as the lookup.
    if (!policy.user_level_allowed) {
      for (std::string_view name : names) {
        ignored = ignored_user_keys(in, browser, name);
        if (!ignored.empty()) break;
      }
    }
    if (!ignored.empty()) {
      key_check.found = std::string(browser.name) + " ignores " + join_labels(ignored, 0) +
                        " because policy turns user-level hosts off, and there is no key under HKLM";
      key_check.advice = "ask the administrator to allow user-level native messaging hosts "
                         "(NativeMessagingUserLevelHosts), or register the host under HKLM";
    } else if (!keys.empty()) {
      // Only the first key's reason is reported, whether that is a read error or a value that is
      // not text.
      key_check.found = "the key " + keys.front().label + " has no usable default value (" +
                        (keys.front().error ? *keys.front().error : std::string("not a REG_SZ path")) + ")";
      key_check.advice = std::string(repair_advice);
    } else {
      // names.front() is the marker's host when there is one, and otherwise the release name.
      key_check.found = "no key for host " + quoted(names.front()) + " where " + std::string(browser.name) +
                        " looks (HKCU and HKLM, both registry views)";
      if (in.app_data_dir) {
        const std::string manifest = join_path(*in.app_data_dir, manifest_file_name(names.front()));
        key_check.found += in.system.file_facts(manifest).exists ? "; the manifest " + quoted(manifest) + " is there"
                                                                 : "; the manifest " + quoted(manifest) + " is missing too";
      }
      key_check.advice = std::string(repair_advice);
    }
    report.checks.push_back(std::move(key_check));
    return std::nullopt;
  }

  Effective effective{&browser, used->host_name, *used->manifest_path, used->label};
  key_check.found = std::string(browser.name) + " uses " + used->label + " -> " + quoted(*used->manifest_path);
  std::string others;
  // Builds a temporary vector holding the candidates before the used one, so their labels can be
  // joined.
  if (used != keys.begin()) others += "; skipped before it: " + join_labels({keys.begin(), used}, 0);
  if (used + 1 != keys.end()) {
    others += "; not used: " + join_labels(keys, static_cast<std::size_t>(used - keys.begin()) + 1);
  }

  // Judged as repair judges a key: the default value must name this
  // installation's manifest.
  if (!in.app_data_dir) {
    key_check.verdict = Verdict::Warning;
    key_check.found += "; whose it is cannot be told without APPDATA";
  } else {
    const std::string ours = join_path(*in.app_data_dir, manifest_file_name(used->host_name));
    // value is present here, because manifest_path is set only together with it. The key counts as
    // this installation's only when it names the manifest under this user's APPDATA.
    if (judge_registry_value(*used->value, ours) != RegistrationOwnership::Owned) {
      key_check.verdict = Verdict::Failure;
      key_check.found += ", which is not this installation's manifest " + quoted(ours);
      // The advice depends on which root the used key came from: a user key can be removed by the
      // user, while an HKLM key needs an administrator.
      key_check.advice = used->root == &in.roots.user
                             ? "another installation registered this name; remove its key (--repair-registration "
                               "refuses to overwrite a key it does not own), then " + std::string(repair_advice)
                             : "a machine-wide installation registered this name under HKLM; remove it or "
                               "point it at " + quoted(ours) + " (administrator)";
    } else {
      key_check.found += " (this installation's)";
      // The used label lacks the browser's own folder only when the lookup fell back to another
      // folder. A browser with a single folder therefore never gets this warning.
      if (used->label.find(browser.host_folders.front()) == std::string::npos) {
        key_check.verdict = Verdict::Warning;
        key_check.found += "; " + std::string(browser.name) + " has no key of its own and falls back on Chrome's";
        key_check.advice = std::string(repair_advice) + " to write " + std::string(browser.name) + "'s own key";
      }
    }
  }
  key_check.found += others;
  report.checks.push_back(std::move(key_check));
  return effective;
}

// ---- the manifest ----------------------------------------------------------

bool is_absolute_windows_path(std::string_view path) {
  // "C:\x" and "C:/x" are drive paths and "\\server\share" is a UNC path. "C:" and "C:x" count as
  // relative.
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/');
  const bool unc = path.starts_with("\\\\");
  return drive || unc;
}

std::string parent_folder(std::string_view path) {
  // Either separator counts. A path with no separator gives an empty folder.
  const auto at = path.find_last_of("\\/");
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

std::optional<std::string_view> string_member(const json::JsonValue& object, std::string_view key) {
  const json::JsonValue* member = object.get(key);
  // Yields nothing both when the member is absent and when it is not a string.
  return member == nullptr ? std::nullopt : member->as_string();
}

// The browser's own rules; the first broken one, or nothing.
std::optional<std::string> browser_rule_fault(const DoctorInputs& in, const json::JsonValue& manifest,
                                              std::string_view host_name, std::string_view manifest_path,
                                              std::string& resolved_path) {
  // Rules are tested in order and only the first broken one is returned. resolved_path is written
  // only once the "path" tests pass, so an earlier fault leaves it as the caller set it.
  if (!manifest.is_object()) return "it is not a JSON object";
  const auto name = string_member(manifest, "name");
  if (!name) return "\"name\" is missing or not a string";
  if (!valid_host_name(*name)) return "\"name\" " + quoted(*name) + " is not a valid host name";
  if (*name != host_name) return "\"name\" " + quoted(*name) + " differs from the key's host name " + quoted(host_name);
  const auto description = string_member(manifest, "description");
  if (!description || description->empty()) return "\"description\" is missing or empty";
  // A missing "type" compares unequal to "stdio", so it fails here too.
  if (string_member(manifest, "type") != "stdio") return "\"type\" is not \"stdio\"";
  const auto path = string_member(manifest, "path");
  if (!path || path->empty()) return "\"path\" is missing or empty";
  // The browser takes a relative path from the manifest's folder.
  resolved_path = is_absolute_windows_path(*path) ? std::string(*path) : join_path(parent_folder(manifest_path), *path);
  const FileFacts target = in.system.file_facts(resolved_path);
  // A missing target and a directory are both refused, because the browser must be able to start a
  // file.
  if (!target.exists || target.is_directory) return "\"path\" names no file: " + quoted(resolved_path);
  const json::JsonValue* origins = manifest.get("allowed_origins");
  if (origins == nullptr || !origins->is_array()) return "\"allowed_origins\" is missing or not a list";
  if (origins->as_array()->empty()) return "\"allowed_origins\" is empty";
  for (const auto& origin : *origins->as_array()) {
    const auto text = origin.as_string();
    // Every entry must pass, and the first non-string or malformed origin is the one reported.
    if (!text || !valid_extension_origin(*text)) {
      return "\"allowed_origins\" holds " + (text ? quoted(*text) : std::string("a non-string")) +
             ", not of the form chrome-extension://<32 letters a-p>/";
    }
  }
  return std::nullopt;
}

// The host's own rules for the documents; the first broken one, or nothing.
std::optional<std::string> our_rule_fault(const DoctorInputs& in, const json::JsonValue& manifest,
                                          std::string_view expected_name, std::string_view resolved_path) {
  // A missing name compares unequal to the expected name, so it fails here too.
  if (string_member(manifest, "name") != expected_name) {
    return "\"name\" is not the marker's host " + quoted(expected_name);
  }
  if (string_member(manifest, "description") != MANIFEST_DESCRIPTION) {
    return "\"description\" is not " + quoted(MANIFEST_DESCRIPTION);
  }
  // The manifest's list must equal a one-element array holding the approved origin, so any extra
  // origin or any other value fails.
  const json::JsonValue only_approved(json::JsonArray{json::JsonValue(approved_origin())});
  const json::JsonValue* origins = manifest.get("allowed_origins");
  if (origins == nullptr || *origins != only_approved) {
    return "\"allowed_origins\" is not exactly [" + quoted(approved_origin()) + "]";
  }
  const auto path = string_member(manifest, "path");
  // A relative path fails here even when the browser's rules accepted it.
  if (!path || !is_absolute_windows_path(*path)) return "\"path\" is not an absolute path";
  // Windows paths are compared without regard to case, after both are widened.
  if (!win::equal_ignoring_case(to_wide(resolved_path), to_wide(in.host_path))) {
    return "\"path\" names " + quoted(resolved_path) + ", not this host " + quoted(in.host_path);
  }
  return std::nullopt;
}

// users must not be empty, because its first entry names the checks. A read or parse failure
// pushes one check and returns, and otherwise three checks are pushed.
void check_manifest(const DoctorInputs& in, const std::vector<Effective>& users, const MarkerState& marker,
                    Report& report) {
  const Effective& first = users.front();
  const std::string prefix = std::string(first.browser->id) + ".manifest";
  std::string used_by;
  for (const auto& user : users) used_by += (used_by.empty() ? "" : " and ") + std::string(user.browser->name);
  // Worked example: two browsers sharing one manifest give the quoted path followed by "(read by"
  // and the two browser names joined with " and ".
  const std::string where = quoted(first.manifest_path) + " (read by " + used_by + ")";

  Check browser_check{prefix, Verdict::Ok, {}, {}};
  auto bytes = read_document(in, first.manifest_path);
  if (!bytes) {
    browser_check.verdict = Verdict::Failure;
    if (bytes.error().kind() == ErrorKind::NotFound) {
      browser_check.found = "the manifest " + where + " does not exist";
      browser_check.advice = std::string(repair_advice) + "; if the marker is missing too, reinstall the application";
    } else if (bytes.error().message() == too_large) {
      browser_check.found = "the manifest " + where + " is " + std::string(too_large) + ": no manifest is that large";
      browser_check.advice = "delete it, then " + std::string(repair_advice);
    } else {
      browser_check.found = "the manifest " + where + " cannot be read (" + os_error_text(bytes.error()) + ")";
      browser_check.advice = "give the user read access to the file, or " + std::string(repair_advice);
    }
    report.checks.push_back(std::move(browser_check));
    return;
  }
  auto parsed = json::parse_json(*bytes);
  if (!parsed) {
    browser_check.verdict = Verdict::Failure;
    browser_check.found = "the manifest " + where + " is not valid JSON (" + parsed.error().describe() + ")";
    browser_check.advice = std::string(repair_advice) + "; if it still fails, reinstall the application";
    report.checks.push_back(std::move(browser_check));
    return;
  }
  std::string resolved_path;
  if (auto fault = browser_rule_fault(in, *parsed, first.host_name, first.manifest_path, resolved_path)) {
    browser_check.verdict = Verdict::Failure;
    browser_check.found = "the browser rejects the manifest " + where + ": " + *fault;
    browser_check.advice = std::string(repair_advice) + "; if it still fails, reinstall the application";
  } else {
    browser_check.found = "the manifest " + where + " passes the browser's checks";
  }
  report.checks.push_back(std::move(browser_check));

  Check ours{prefix + "_ours", Verdict::Ok, {}, {}};
  // Without a marker, the manifest is expected to carry the name of the key that pointed to it.
  const std::string expected_name = marker.host_name ? *marker.host_name : first.host_name;
  // The browser rules may stop before resolving the path. The raw "path" value is then judged
  // instead, and it is refused unless it is absolute.
  if (resolved_path.empty()) {
    const auto path = string_member(*parsed, "path");
    resolved_path = path ? std::string(*path) : std::string();
  }
  if (auto fault = our_rule_fault(in, *parsed, expected_name, resolved_path)) {
    ours.verdict = Verdict::Failure;
    ours.found = "the manifest is not this installation's: " + *fault;
    ours.advice = std::string(repair_advice) + " from the installed host's folder";
  } else {
    ours.found = "the manifest is this installation's and names this host " + quoted(in.host_path);
  }
  report.checks.push_back(std::move(ours));

  Check file{prefix + "_file", Verdict::Ok, {}, {}};
  const std::string folder = parent_folder(first.manifest_path);
  const FileFacts facts = in.system.file_facts(first.manifest_path);
  // File faults are reported first, and the folder is examined only once the file itself passes.
  if (auto fault = manifest_file_fault(facts)) {
    file.verdict = Verdict::Failure;
    file.found = "the manifest file is unsafe: " + *fault;
    file.advice = "delete " + quoted(first.manifest_path) + ", then " + std::string(repair_advice) +
                  ", which writes it anew, owner-only";
  } else if (auto folder_fault = manifest_folder_fault(in.system.file_facts(folder))) {
    file.verdict = Verdict::Failure;
    file.found = "the manifest's folder " + quoted(folder) + " is unsafe: " + *folder_fault;
    file.advice = "replace the folder with a real folder of the user's own, then " + std::string(repair_advice);
  } else if (!facts.owner_only) {
    file.verdict = Verdict::Warning;
    file.found = "the manifest file has one link and neither it nor its folder is a link; whether it is owner-only "
                 "is not known: " + facts.owner_only_unknown;
    file.advice = "check on Windows that only the user can write the manifest";
  } else {
    file.found = "the manifest file is owner-only with one link, and neither it nor its folder is a link";
  }
  report.checks.push_back(std::move(file));
}

// ---- the runtime endpoint file -------------------------------------------

void check_runtime(const DoctorInputs& in, Report& report) {
  // Pushes exactly one "runtime" check on every path. A missing file only warns, since the
  // application may simply not be running, while an undecodable file or a non-local pipe fails.
  Check check{"runtime", Verdict::Ok, {}, {}};
  const std::string start_advice = "start the desktop application; the host answers with its error reply until then";
  if (!in.app_data_dir) {
    check.verdict = Verdict::Warning;
    check.found = "APPDATA is not set, so the runtime endpoint file cannot be found";
    check.advice = "run the doctor as the user whose browser fails";
    report.checks.push_back(std::move(check));
    return;
  }
  const std::string path = runtime_endpoint_path(*in.app_data_dir);
  auto bytes = read_document(in, path);
  if (!bytes) {
    check.verdict = Verdict::Warning;
    check.found = bytes.error().kind() == ErrorKind::NotFound
                      ? "no runtime endpoint file at " + quoted(path) + ": the application is not running"
                      : "the runtime endpoint file " + quoted(path) + " cannot be read (" +
                            os_error_text(bytes.error()) + ")";
    check.advice = start_advice;
    report.checks.push_back(std::move(check));
    return;
  }
  auto endpoint = RuntimeEndpoint::parse(*bytes);
  if (!endpoint) {
    check.verdict = Verdict::Failure;
    check.found = "the runtime endpoint file " + quoted(path) + " cannot be decoded (" +
                  endpoint.error().message() + ")";
    check.advice = "quit and restart the application, which writes the file anew";
    report.checks.push_back(std::move(check));
    return;
  }
  // Yields a name only for a local pipe path of the form \\.\pipe\<name>, which is the only kind
  // the host accepts.
  const auto name = local_pipe_name(endpoint->endpoint);
  if (!name) {
    check.verdict = Verdict::Failure;
    check.found = "the endpoint " + quoted(endpoint->endpoint) + " is not a local pipe path (\\\\.\\pipe\\<name>); "
                  "the host refuses it";
    check.advice = "quit and restart the application; if the file comes back like this, it was not written by the "
                   "application: delete it";
    report.checks.push_back(std::move(check));
    return;
  }
  std::optional<bool> exists;
  std::string how;
  // The system's pipe list is preferred. The fallback query may itself give no answer, which
  // leaves exists empty and leads to the "could not be told" warning.
  if (auto pipes = in.system.list_pipes()) {
    // Pipe names are matched without regard to case.
    exists = std::any_of(pipes->begin(), pipes->end(), [&](const std::string& pipe) {
      return win::equal_ignoring_case(to_wide(pipe), to_wide(*name));
    });
    how = "in the system's list of pipes";
  } else {
    exists = in.system.pipe_exists(*name);
    how = "by a query that takes no instance";
  }
  if (!exists) {
    check.verdict = Verdict::Warning;
    check.found = "whether the pipe " + quoted(endpoint->endpoint) + " exists could not be told";
    check.advice = "make sure the application is running";
  } else if (!*exists) {
    check.verdict = Verdict::Warning;
    check.found = "the runtime endpoint file is stale: no pipe " + quoted(endpoint->endpoint) + " exists (looked for " + how +
                  "); the application ended without removing it";
    check.advice = start_advice;
  } else {
    check.found = "the application serves " + quoted(endpoint->endpoint) + " (found " + how + ")";
  }
  report.checks.push_back(std::move(check));
}

}  // namespace

// Worked example: "a.b_c" and "x1" pass, while ".a", "a.", "a..b", "A.b" and "a-b" all fail. Only
// lowercase letters, digits, '_' and '.' are allowed.
bool valid_host_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

// The scheme is 19 characters, so a valid origin is exactly 52: the scheme, 32 letters from 'a' to
// 'p', and a closing '/'.
bool valid_extension_origin(std::string_view origin) {
  constexpr std::string_view scheme = "chrome-extension://";
  if (origin.size() != scheme.size() + 33 || !origin.starts_with(scheme) || origin.back() != '/') return false;
  const std::string_view id = origin.substr(scheme.size(), 32);
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// Order matters: the marker's host name feeds every browser check, and the effective keys those
// checks return decide which manifests are examined.
Report run_checks(const DoctorInputs& in) {
  Report report;
  const MarkerState marker = check_marker(in, report);

  std::vector<Effective> effective;
  for (const Browser& browser : browsers()) {
    if (auto used = check_browser(in, browser, marker.host_name, report)) effective.push_back(std::move(*used));
  }
  // An informational check that always has verdict Ok and no advice.
  report.checks.push_back(Check{"other_browsers", Verdict::Ok,
                                "other Chromium-based browsers, such as Brave, Opera and Vivaldi, read Chrome's key "
                                "(HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts) too",
                                {}});

  // Each manifest once, with the browsers that read it.
  std::vector<bool> done(effective.size(), false);
  // Groups effective keys by manifest path, compared without regard to case. Worked example: when
  // both browsers resolve to the same path, the first pass collects both entries and marks them
  // done, so that manifest is checked once and named after the first browser's id.
  for (std::size_t i = 0; i < effective.size(); ++i) {
    if (done[i]) continue;
    std::vector<Effective> users;
    for (std::size_t j = i; j < effective.size(); ++j) {
      if (!done[j] && win::equal_ignoring_case(to_wide(effective[j].manifest_path), to_wide(effective[i].manifest_path))) {
        users.push_back(effective[j]);
        done[j] = true;
      }
    }
    check_manifest(in, users, marker, report);
  }
  check_runtime(in, report);
  return report;
}

}  // namespace host::doctor
