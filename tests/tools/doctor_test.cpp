// The doctor against registry and file fixtures in its own private tree and
// folder: a healthy registration, then one case per cause that keeps a
// browser from reaching the host, each with its verdict and advice. Where
// Wine cannot show a case (a file's access list, a reparse point, the
// system's list of pipes) the facts come through the doctor's seams, and the
// test's name says so.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/wide_text.h"
#include "common/child_process.h"
#include "doctor/doctor_checks.h"
#include "doctor/launch_check.h"
#include "doctor/trust_rules.h"
#include "json/json.h"
#include "protocol/host_messages.h"
#include "tools/doctor_fixture.h"
#include "windows/private_file.h"
#include "windows/unique_resource.h"

namespace host::test {
namespace {

using doctor::Verdict;

::testing::AssertionResult contains_text(const std::string& text, const std::string& part) {
  // Returns an AssertionResult instead of a bool so that a failure shows both the missing part and
  // the whole text.
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" not in \"" << text << "\"";
}
#define EXPECT_CONTAINS(text, part) EXPECT_TRUE(contains_text((text), (part)))

// Wine makes a file's access list up from its Unix mode, and has no reparse
// points: the facts the test platform cannot give come through this seam.
doctor::FileFacts safe_facts_seam(std::string_view path) {
  // Real facts, except that every existing path is marked owner-only, so tests that are not about
  // access lists are not failed by what the platform reports for them; a missing path stays
  // missing.
  doctor::FileFacts facts = doctor::file_facts(path);
  if (facts.exists) facts.owner_only = true;
  return facts;
}

// A pipe served for the test's lifetime, so that a runtime file can name a
// pipe that exists.
class ServedPipe {
 public:
  // One instance in byte mode, opened overlapped and never connected, so no thread waits for a
  // client and the instance stays free for a client to open.
  explicit ServedPipe(const std::wstring& name)
      : handle_(::CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr)) {
    EXPECT_TRUE(handle_);
  }

 private:
  win::UniqueHandle handle_;
};

// Both forms give the same name, which depends only on the process id; since the pipe allows one
// instance, a test holds at most one ServedPipe.
std::wstring unique_pipe_name() { return L"bcd-doctor-test-" + std::to_wstring(::GetCurrentProcessId()); }
std::string unique_pipe_name_utf8() { return "bcd-doctor-test-" + std::to_string(::GetCurrentProcessId()); }

// The endpoint is raw JSON: callers pass quoted, escaped text, or another type such as a number.
std::string runtime_json(std::string_view endpoint_json) {
  return "{\"endpoint\":" + std::string(endpoint_json) + ",\"nonce\":\"abc\"}";
}

// A folder of its own under the temporary directory, removed with its files.
struct TempFolder {
  // Named only by the process id, so one TempFolder exists at a time in a process.
  TempFolder() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    const std::wstring dir = std::wstring(base) + L"doctor-facts-" + std::to_wstring(::GetCurrentProcessId());
    std::filesystem::create_directories(dir);
    path = from_wide(std::u16string(dir.begin(), dir.end()));
  }
  ~TempFolder() {
    std::error_code ignored;
    // to_wide gives UTF-16 units, which std::filesystem::path takes as a u16string.
    std::filesystem::remove_all(std::filesystem::path(std::u16string(to_wide(path))), ignored);
  }
  std::string path;
};

// Every test starts with the owner-only seam; tests about file faults replace
// inputs.system.file_facts with their own.
class Doctor : public DoctorFixture {
 protected:
  Doctor() { inputs.system.file_facts = safe_facts_seam; }

  std::string runtime_path() const { return app_dir() + "\\browser-context-runtime.json"; }
};

// ---- healthy ---------------------------------------------------------------

TEST_F(Doctor, HealthyRegistrationIsReachableWithEveryCheckOk_AclThroughSeam) {
  // The runtime file names a pipe this test serves, so the runtime check finds it existing.
  install_healthy();
  ServedPipe pipe(unique_pipe_name());
  // The C++ literal yields the JSON text "\\\\.\\pipe\\bcd-doctor-test-<pid>", which decodes to
  // \\.\pipe\bcd-doctor-test-<pid>.
  write(runtime_path(), runtime_json("\"\\\\\\\\.\\\\pipe\\\\" + unique_pipe_name_utf8() + "\""));
  const auto report = run();
  // Each check that is not Ok is reported with its id, found and advice, so one run shows every
  // failing check.
  for (const auto& check : report.checks) {
    EXPECT_EQ(check.verdict, Verdict::Ok) << check.id << ": " << check.found << " -> " << check.advice;
  }
  EXPECT_TRUE(report.reachable());
  EXPECT_EQ(report.exit_code(), 0);
  EXPECT_EQ(report.summary(), "the browser will reach the host");
  // Both registry checks name the user key under the private prefix and say it is this
  // installation's.
  EXPECT_CONTAINS(check_of(report, "chrome.registry").found, std::string("uses HKCU\\" + chrome_key()));
  EXPECT_CONTAINS(check_of(report, "chrome.registry").found, std::string("(this installation's)"));
  EXPECT_CONTAINS(check_of(report, "edge.registry").found, std::string("uses HKCU\\" + edge_key()));
  // Both browsers read the same manifest: checked once, naming both.
  EXPECT_CONTAINS(check_of(report, "chrome.manifest").found, std::string("read by Chrome and Edge"));
  // The shared manifest yields only chrome.manifest; no separate check exists for Edge.
  EXPECT_EQ(report.find("edge.manifest"), nullptr);
  EXPECT_CONTAINS(check_of(report, "runtime").found, std::string("a query that takes no instance"));
  EXPECT_CONTAINS(check_of(report, "other_browsers").found, std::string("Brave"));
}

// ---- registry keys and the lookup order ------------------------------------

TEST_F(Doctor, NoKeyAnywhereFailsWithRepairAdvice) {
  // Deleting <prefix>Software removes both browsers' user keys from the private tree while the
  // manifest file stays, which the found text notes.
  install_healthy();
  ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(inputs.roots.user.prefix.begin(), inputs.roots.user.prefix.end()) +
                                       L"Software").c_str());
  const auto report = run();
  const auto& chrome = check_of(report, "chrome.registry");
  EXPECT_EQ(chrome.verdict, Verdict::Failure);
  EXPECT_CONTAINS(chrome.found, std::string("no key for host \"com.velmorantix.browser_context\""));
  EXPECT_CONTAINS(chrome.advice, std::string("--repair-registration"));
  EXPECT_CONTAINS(chrome.found, std::string("; the manifest \"" + manifest_path() + "\" is there"));
  EXPECT_EQ(report.exit_code(), 1);
  EXPECT_CONTAINS(report.summary(), std::string("the browser cannot reach the host: no key"));
}

TEST_F(Doctor, UserKeyComesBeforeMachineKeysAnd32BitViewBefore64Bit) {
  install_healthy();
  // Machine keys in both views point elsewhere; the user key still wins, and both are listed as
  // not used, 32-bit view first.
  set_default("HKLM", chrome_key(), "C:\\machine32.json", 32);
  set_default("HKLM", chrome_key(), "C:\\machine64.json", 64);
  auto report = run();
  const auto& first = check_of(report, "chrome.registry");
  EXPECT_EQ(first.verdict, Verdict::Ok) << first.found;
  EXPECT_CONTAINS(first.found, std::string("uses HKCU\\"));
  EXPECT_CONTAINS(first.found, std::string("not used: HKLM\\" + chrome_key() + " (32-bit view); HKLM\\" + chrome_key() +
                                     " (64-bit view)"));

  // Without the user's key the machine's 32-bit view wins, and it is not
  // this installation's.
  ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(inputs.roots.user.prefix.begin(), inputs.roots.user.prefix.end()) +
                                       L"Software\\Google").c_str());
  // With only Google's user subtree deleted, Chrome falls to the machine keys and the 32-bit view
  // is taken first.
  report = run();
  const auto& machine = check_of(report, "chrome.registry");
  EXPECT_EQ(machine.verdict, Verdict::Failure);
  EXPECT_CONTAINS(machine.found, std::string("uses HKLM\\" + chrome_key() + " (32-bit view) -> \"C:\\machine32.json\""));
  EXPECT_CONTAINS(machine.found, std::string("not this installation's manifest"));
  EXPECT_CONTAINS(machine.advice, std::string("administrator"));
}

TEST_F(Doctor, MachineKeyOfThisInstallationIn64BitViewIsUsed) {
  install_healthy();
  ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(inputs.roots.user.prefix.begin(), inputs.roots.user.prefix.end()) +
                                       L"Software").c_str());
  // The machine keys of this installation exist only in the 64-bit view, and the test expects them
  // to be accepted.
  set_default("HKLM", chrome_key(), manifest_path(), 64);
  set_default("HKLM", edge_key(), manifest_path(), 64);
  const auto report = run();
  EXPECT_EQ(check_of(report, "chrome.registry").verdict, Verdict::Ok) << check_of(report, "chrome.registry").found;
  EXPECT_CONTAINS(check_of(report, "chrome.registry").found, std::string("(64-bit view)"));
  EXPECT_TRUE(report.reachable()) << render_text(report);
}

TEST_F(Doctor, ForeignUserKeyFailsAsRepairWouldRefuseIt) {
  install_healthy();
  // Only Chrome's user key is replaced; Edge's still names the fixture's manifest, so its check
  // stays Ok.
  set_default("HKCU", chrome_key(), "C:\\Other\\com.velmorantix.browser_context.json");
  const auto report = run();
  const auto& chrome = check_of(report, "chrome.registry");
  EXPECT_EQ(chrome.verdict, Verdict::Failure);
  EXPECT_CONTAINS(chrome.found, std::string("not this installation's manifest"));
  EXPECT_CONTAINS(chrome.advice, std::string("refuses to overwrite"));
  EXPECT_EQ(check_of(report, "edge.registry").verdict, Verdict::Ok);
}

TEST_F(Doctor, EdgeWithoutItsOwnKeyFallsBackOnChromesWithAWarning) {
  install_healthy();
  ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(inputs.roots.user.prefix.begin(), inputs.roots.user.prefix.end()) +
                                       L"Software\\Microsoft").c_str());
  const auto report = run();
  const auto& edge = check_of(report, "edge.registry");
  EXPECT_EQ(edge.verdict, Verdict::Warning);
  EXPECT_CONTAINS(edge.found, std::string("uses HKCU\\" + chrome_key()));
  EXPECT_CONTAINS(edge.found, std::string("falls back on Chrome's"));
  EXPECT_TRUE(report.reachable());
}

TEST_F(Doctor, KeyWithoutTextValueIsSkippedAndReported) {
  install_healthy();
  // An unnamed REG_DWORD replaces the key's default string, so the key exists but has no text
  // default.
  set_dword("HKCU", chrome_key(), "", 7);
  const auto report = run();
  const auto& chrome = check_of(report, "chrome.registry");
  EXPECT_EQ(chrome.verdict, Verdict::Failure);
  EXPECT_CONTAINS(chrome.found, std::string("has no usable default value"));
}

// ---- policies --------------------------------------------------------------

TEST_F(Doctor, UserLevelHostsTurnedOffMakeTheUserKeyIgnored) {
  install_healthy();
  // The policy is written to the machine hive's private tree; the user key that is otherwise Ok
  // becomes a Failure.
  set_dword("HKLM", "Software\\Policies\\Google\\Chrome", "NativeMessagingUserLevelHosts", 0);
  auto report = run();
  const auto& policy = check_of(report, "chrome.policy");
  EXPECT_CONTAINS(policy.found, std::string("user-level hosts turned off"));
  const auto& chrome = check_of(report, "chrome.registry");
  EXPECT_EQ(chrome.verdict, Verdict::Failure);
  EXPECT_CONTAINS(chrome.found, std::string("ignores HKCU\\" + chrome_key()));
  EXPECT_CONTAINS(chrome.advice, std::string("NativeMessagingUserLevelHosts"));
  // Edge's policy is its own.
  EXPECT_EQ(check_of(report, "edge.registry").verdict, Verdict::Ok);

  // A machine-wide key of this installation is still found.
  set_default("HKLM", chrome_key(), manifest_path(), 64);
  // After a machine key of this installation is added in the 64-bit view, Chrome's registry check
  // becomes Ok again despite the policy.
  report = run();
  EXPECT_EQ(check_of(report, "chrome.registry").verdict, Verdict::Ok) << check_of(report, "chrome.registry").found;
}

TEST_F(Doctor, BlockListNamingTheHostOrAllFailsUnlessTheAllowListNamesIt) {
  install_healthy();
  struct Case {
    const char* hive;
    std::vector<std::string> block;
    std::vector<std::string> allow;
    Verdict verdict;
  };
  // The second case puts the block list in the user hive; the allow-list cases show that only the
  // exact host name lifts a wildcard block, and the dev name does not.
  const Case cases[] = {
      {"HKLM", {"*"}, {}, Verdict::Failure},
      {"HKCU", {"com.other", "com.velmorantix.browser_context"}, {}, Verdict::Failure},
      {"HKLM", {"*"}, {"com.velmorantix.browser_context"}, Verdict::Ok},
      {"HKLM", {"*"}, {"com.velmorantix.browser_context.dev"}, Verdict::Failure},
      {"HKLM", {"com.other"}, {}, Verdict::Ok},
  };
  const std::wstring policies = L"Software\\Policies";
  // Both hives' private Policies trees are cleared before each case so no list carries over. The
  // user root's prefix serves both hives because the constructor gave both roots the same prefix.
  for (const auto& c : cases) {
    for (const char* hive : {"HKCU", "HKLM"}) {
      const std::wstring tree(inputs.roots.user.prefix.begin(), inputs.roots.user.prefix.end());
      ::RegDeleteTreeW(std::string_view(hive) == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                       (tree + policies).c_str());
    }
    set_list(c.hive, "Software\\Policies\\Google\\Chrome\\NativeMessagingBlocklist", c.block);
    // An empty allow list writes no allow-list key at all.
    if (!c.allow.empty()) set_list(c.hive, "Software\\Policies\\Google\\Chrome\\NativeMessagingAllowlist", c.allow);
    const auto report = run();
    const auto& policy = check_of(report, "chrome.policy");
    // Every case has at least one block entry, so front() names the case in the message.
    EXPECT_EQ(policy.verdict, c.verdict) << c.block.front() << ": " << policy.found;
    if (c.verdict == Verdict::Failure) {
      EXPECT_CONTAINS(policy.found, std::string("policy blocks host \"com.velmorantix.browser_context\""));
      EXPECT_CONTAINS(policy.advice, std::string("NativeMessagingAllowlist"));
      EXPECT_FALSE(report.reachable());
    }
    // Chrome's lists leave Edge's policy check Ok in every case.
    EXPECT_EQ(check_of(report, "edge.policy").verdict, Verdict::Ok);
  }
}

TEST_F(Doctor, DirectLaunchPolicyIsReported) {
  install_healthy();
  // The policy is set only for Edge; Chrome's check reports launching through cmd.exe, and neither
  // makes the host unreachable.
  set_dword("HKCU", "Software\\Policies\\Microsoft\\Edge", "NativeHostsExecutablesLaunchDirectly", 1);
  const auto report = run();
  EXPECT_CONTAINS(check_of(report, "edge.policy").found, std::string("executables launched directly"));
  EXPECT_CONTAINS(check_of(report, "chrome.policy").found, std::string("through cmd.exe"));
  EXPECT_TRUE(report.reachable());
}

// ---- the manifest: present, readable, JSON, the browser's rules ------------

TEST_F(Doctor, MissingManifestFails) {
  install_healthy();
  ::DeleteFileW(std::filesystem::path(std::u16string(to_wide(manifest_path()))).c_str());
  const auto& check = check_of(run(), "chrome.manifest");
  EXPECT_EQ(check.verdict, Verdict::Failure);
  EXPECT_CONTAINS(check.found, std::string("does not exist"));
  EXPECT_CONTAINS(check.advice, std::string("--repair-registration"));
}

TEST_F(Doctor, UnreadableManifestFails) {
  install_healthy();
  // A folder where the file should be cannot be read as one.
  const std::string folder_path = app_dir() + "\\unreadable.json";
  ::CreateDirectoryW(std::filesystem::path(std::u16string(to_wide(folder_path))).c_str(), nullptr);
  // Only Chrome's key points at the folder, and opening a folder as a file fails with Windows
  // error 5, access denied.
  set_default("HKCU", chrome_key(), folder_path);
  const auto& check = check_of(run(), "chrome.manifest");
  EXPECT_EQ(check.verdict, Verdict::Failure);
  EXPECT_CONTAINS(check.found, std::string("cannot be read (Windows error 5)"));
}

TEST_F(Doctor, DocumentsLargerThanAnyOfOursAreNotRead_SizeThroughSeam) {
  install_healthy();
  // The runtime file exists so that its size can be made up as well.
  write(runtime_path(), runtime_json("\"\\\\\\\\.\\\\pipe\\\\x\""));
  // Only the size is made up: a file of gigabytes is not needed to show it.
  inputs.system.file_facts = [&](std::string_view path) {
    doctor::FileFacts facts = safe_facts_seam(path);
    // (1 << 20) + 1 = 1048577 bytes, one byte over 1 MiB; both the manifest and the runtime file
    // get this size.
    if (path == manifest_path() || path == runtime_path()) facts.size = (1u << 20) + 1;
    return facts;
  };
  const auto report = run();
  const auto& manifest = check_of(report, "chrome.manifest");
  EXPECT_EQ(manifest.verdict, Verdict::Failure);
  EXPECT_CONTAINS(manifest.found, std::string("is larger than 1 MiB"));
  EXPECT_CONTAINS(check_of(report, "runtime").found, std::string("cannot be read (larger than 1 MiB)"));
}

TEST_F(Doctor, InvalidJsonManifestFails) {
  install_healthy();
  // The text is cut short after a member name, so it does not parse.
  write(manifest_path(), "{\"name\":");
  const auto& check = check_of(run(), "chrome.manifest");
  EXPECT_EQ(check.verdict, Verdict::Failure);
  EXPECT_CONTAINS(check.found, std::string("is not valid JSON"));
}

TEST_F(Doctor, ManifestBreakingTheBrowsersRulesFailsNamingTheRule) {
  install_healthy();
  const std::string host = "\"" + json_escaped(host_path) + "\"";
  const std::string origin = "[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\"]";
  // Builds the five members from raw JSON values, so each case can break one rule while the rest
  // stay valid.
  const auto manifest = [&](std::string name, std::string description, std::string type, std::string path,
                            std::string origins) {
    return "{\"name\":" + name + ",\"description\":" + description + ",\"type\":" + type + ",\"path\":" + path +
           ",\"allowed_origins\":" + origins + "}";
  };
  const std::string name = "\"com.velmorantix.browser_context\"";
  const std::string description = "\"Velmorantix coding context pilot\"";
  struct Case {
    std::string text;
    const char* fault;
  };
  // Upper case and an empty label both break the host-name rule; a valid but different name
  // differs from the key's host; an absolute path to a missing file and a relative name with no
  // file beside the manifest both name no file; "[1,2]" parses but is not an object.
  const Case cases[] = {
      {manifest("\"Com.Velmorantix\"", description, "\"stdio\"", host, origin), "is not a valid host name"},
      {manifest("\"com..velmorantix\"", description, "\"stdio\"", host, origin), "is not a valid host name"},
      {manifest("\"com.velmorantix.other\"", description, "\"stdio\"", host, origin), "differs from the key's host"},
      {manifest(name, "\"\"", "\"stdio\"", host, origin), "\"description\" is missing or empty"},
      {manifest(name, description, "\"pipe\"", host, origin), "\"type\" is not \"stdio\""},
      {manifest(name, description, "\"stdio\"", "\"C:\\\\nowhere\\\\host.exe\"", origin), "\"path\" names no file"},
      {manifest(name, description, "\"stdio\"", "\"missing.exe\"", origin), "\"path\" names no file"},
      {manifest(name, description, "\"stdio\"", host, "[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhz/\"]"),
       "not of the form chrome-extension://"},
      {manifest(name, description, "\"stdio\"", host, "[\"chrome-extension://*/\"]"), "not of the form"},
      {manifest(name, description, "\"stdio\"", host, "[]"), "\"allowed_origins\" is empty"},
      {"[1,2]", "it is not a JSON object"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same manifest file, so the cases do not depend on each other's
    // order.
    write(manifest_path(), c.text);
    const auto report = run();
    const auto& check = check_of(report, "chrome.manifest");
    EXPECT_EQ(check.verdict, Verdict::Failure) << c.text;
    EXPECT_CONTAINS(check.found, std::string("the browser rejects the manifest")) << c.text;
    EXPECT_CONTAINS(check.found, std::string(c.fault)) << c.text;
    EXPECT_FALSE(report.reachable());
  }
}

TEST_F(Doctor, RelativePathIsTakenFromTheManifestFolderByTheBrowserButIsNotOurs) {
  install_healthy();
  // A host file next to the manifest lets the relative path resolve, so the browser's check passes
  // and only the check that the manifest is ours fails.
  write(app_dir() + "\\browser-context-host.exe", "MZ");
  write(manifest_path(), manifest_json("\"browser-context-host.exe\""));
  const auto report = run();
  EXPECT_EQ(check_of(report, "chrome.manifest").verdict, Verdict::Ok) << check_of(report, "chrome.manifest").found;
  const auto& ours = check_of(report, "chrome.manifest_ours");
  EXPECT_EQ(ours.verdict, Verdict::Failure);
  EXPECT_CONTAINS(ours.found, std::string("\"path\" is not an absolute path"));
}

// ---- the manifest: ours ----------------------------------------------------

TEST_F(Doctor, ManifestThatIsNotThisInstallationsFailsNamingTheDifference) {
  install_healthy();
  // other-host.exe exists, so the third case's path names a real file and fails only because it is
  // not this host.
  write(app_dir() + "\\other-host.exe", "MZ");
  const std::string host = "\"" + json_escaped(host_path) + "\"";
  struct Case {
    std::string text;
    const char* fault;
  };
  const Case cases[] = {
      {"{\"name\":\"com.velmorantix.browser_context\",\"description\":\"Something else\",\"path\":" + host +
           ",\"type\":\"stdio\",\"allowed_origins\":[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\"]}",
       "\"description\" is not \"Velmorantix coding context pilot\""},
      {"{\"name\":\"com.velmorantix.browser_context\",\"description\":\"Velmorantix coding context pilot\",\"path\":" +
           host +
           ",\"type\":\"stdio\",\"allowed_origins\":[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\","
           "\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]}",
       "\"allowed_origins\" is not exactly"},
      {manifest_json("\"" + json_escaped(app_dir() + "\\other-host.exe") + "\""), "not this host"},
  };
  for (const auto& c : cases) {
    write(manifest_path(), c.text);
    const auto report = run();
    // Each case stays valid by the browser's rules; only chrome.manifest_ours is expected to fail,
    // with repair advice.
    EXPECT_EQ(check_of(report, "chrome.manifest").verdict, Verdict::Ok) << check_of(report, "chrome.manifest").found;
    const auto& ours = check_of(report, "chrome.manifest_ours");
    EXPECT_EQ(ours.verdict, Verdict::Failure) << c.text;
    EXPECT_CONTAINS(ours.found, std::string(c.fault));
    EXPECT_CONTAINS(ours.advice, std::string("--repair-registration"));
  }
}

TEST_F(Doctor, ManifestNameOtherThanTheMarkersHostFails) {
  install_healthy();
  const std::string dev = "com.velmorantix.browser_context.dev";
  // The marker names the dev host, and the dev host's keys point at the release manifest.
  write(app_dir() + "\\browser-context-registration.json", marker_json(dev));
  set_default("HKCU", chrome_key(dev), manifest_path());
  set_default("HKCU", edge_key(dev), manifest_path());
  // The key for the dev name points at the release manifest: the browser
  // rejects the name, and it is not the marker's host either.
  const auto report = run();
  // The manifest's name is the release host, so the browser's check sees it differ from the dev
  // key's host name.
  EXPECT_CONTAINS(check_of(report, "chrome.manifest").found, std::string("differs from the key's host name"));
  EXPECT_EQ(check_of(report, "chrome.registry").verdict, Verdict::Failure);  // not our manifest path for dev
}

// ---- the manifest file and folder ------------------------------------------

TEST_F(Doctor, ManifestWithASecondHardLinkFails) {
  install_healthy();
  // A second name for the manifest's file raises its link count to 2.
  ASSERT_TRUE(::CreateHardLinkW(std::filesystem::path(std::u16string(to_wide(app_dir() + "\\second-link.json"))).c_str(),
                                std::filesystem::path(std::u16string(to_wide(manifest_path()))).c_str(), nullptr));
  const auto& check = check_of(run(), "chrome.manifest_file");
  EXPECT_EQ(check.verdict, Verdict::Failure);
  EXPECT_CONTAINS(check.found, std::string("it has 2 hard links"));
  EXPECT_CONTAINS(check.advice, std::string("delete"));
}

// The facts of an existing entry with one link, as the seam gives them.
doctor::FileFacts made_up_facts(bool directory, bool reparse_point, bool owner_only) {
  // links is 1, so only the flags a case sets can fault the entry.
  doctor::FileFacts facts;
  facts.exists = true;
  facts.is_directory = directory;
  facts.reparse_point = reparse_point;
  facts.links = 1;
  facts.owner_only = owner_only;
  return facts;
}

TEST_F(Doctor, ManifestFileFaultsThroughTheFileFactsSeam_AclAndReparsePointsWineCannotShow) {
  install_healthy();
  struct Case {
    bool folder;  // the fault is the folder's
    doctor::FileFacts facts;
    const char* fault;
  };
  // The third case marks the app data folder itself as a reparse point, and the manifest file
  // check fails naming the folder.
  const Case cases[] = {
      {false, made_up_facts(false, true, true), "symbolic link or another reparse point"},
      {false, made_up_facts(false, false, false), "lets others than the current user in"},
      {true, made_up_facts(true, true, true), "folder"},
  };
  for (const auto& c : cases) {
    // c is captured by reference and used only by this iteration's run; every other path gets the
    // usual owner-only facts.
    inputs.system.file_facts = [&](std::string_view path) {
      const bool is_folder = path == app_dir();
      const bool is_manifest = path == manifest_path();
      if ((c.folder && is_folder) || (!c.folder && is_manifest)) return c.facts;
      return safe_facts_seam(path);
    };
    const auto& check = check_of(run(), "chrome.manifest_file");
    EXPECT_EQ(check.verdict, Verdict::Failure) << c.fault;
    EXPECT_CONTAINS(check.found, std::string(c.fault));
  }

  // An access list that cannot be judged is a warning, never taken as good.
  inputs.system.file_facts = [&](std::string_view path) {
    doctor::FileFacts facts = safe_facts_seam(path);
    if (path == manifest_path()) {
      // owner_only is left empty with a reason, which the check reports as unknown.
      facts.owner_only.reset();
      facts.owner_only_unknown = "the access list could not be read";
    }
    return facts;
  };
  const auto report = run();
  const auto& check = check_of(report, "chrome.manifest_file");
  EXPECT_EQ(check.verdict, Verdict::Warning);
  EXPECT_CONTAINS(check.found, std::string("whether it is owner-only is not known: the access list could not be read"));
  EXPECT_TRUE(report.reachable());
}

TEST(DoctorFileFacts, RealFactsOfAFileAndAFolderUnderWine) {
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  // GetTempPathW's result ends in a backslash, so appending a name below gives a path inside that
  // folder.
  const std::string folder = from_wide(std::u16string(reinterpret_cast<const char16_t*>(base)));
  const auto facts = doctor::file_facts(folder);
  EXPECT_TRUE(facts.exists);
  EXPECT_TRUE(facts.is_directory);
  EXPECT_EQ(facts.reparse_point, false);
  EXPECT_FALSE(doctor::file_facts(folder + "no such file").exists);
}

// What Wine reports of access lists is no evidence (it keeps none): the
// doctor says so instead of judging them.
TEST(DoctorFileFacts, AccessListsAreReportedUnknownUnderWineWhichKeepsNone) {
  TempFolder folder;
  const std::string private_file = folder.path + "\\private.json";
  // replace_private_file writes the file; under Wine its access list cannot be judged, so
  // owner_only stays empty and the reason names Wine.
  ASSERT_TRUE(win::replace_private_file(folder.path, "private.json", "{}"));
  const auto facts = doctor::file_facts(private_file);
  EXPECT_EQ(facts.owner_only, std::nullopt);
  EXPECT_CONTAINS(facts.owner_only_unknown, std::string("Wine"));
  EXPECT_EQ(facts.links, 1u);
  EXPECT_EQ(facts.reparse_point, false);
}

// The rule itself, on access lists built from their text form (Wine cannot
// keep one on a file).
TEST(DoctorFileFacts, OwnerOnlyAccessListRuleOnListsBuiltFromText) {
  PSID user = nullptr;
  // The user the rule is judged for, built from its string form.
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1000", &user));
  win::UniqueHlocal<PSID> user_owner(user);
  struct Case {
    const wchar_t* sddl;
    std::optional<bool> owner_only;
  };
  // Each case is a protected DACL: the user alone, the user with SYSTEM, a deny entry for
  // Everyone, and an empty list are owner-only; any allow entry for another principal, even read
  // access for Everyone or full access for administrators, and a list naming only a different user
  // are not.
  const Case cases[] = {
      {L"D:P(A;;GA;;;S-1-5-21-1-2-3-1000)", true},
      {L"D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1000)", true},
      {L"D:P(D;;FA;;;WD)(A;;FA;;;S-1-5-21-1-2-3-1000)", true},
      {L"D:P", true},
      {L"D:P(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FR;;;WD)", false},
      {L"D:P(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FA;;;BA)", false},
      {L"D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &raw, nullptr));
    win::UniqueHlocal<PSECURITY_DESCRIPTOR> descriptor(raw);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted));
    // A descriptor without a DACL is passed as nullptr, the same input as the final check below.
    EXPECT_EQ(doctor::acl_is_owner_only(present ? dacl : nullptr, user), c.owner_only) << c.sddl;
  }
  // No list at all lets everyone in.
  EXPECT_EQ(doctor::acl_is_owner_only(nullptr, user), false);
}

// ---- the marker ------------------------------------------------------------

TEST_F(Doctor, MarkerMissingInvalidOrDisabledIsAWarningWithAdvice) {
  install_healthy();
  const std::string marker = app_dir() + "\\browser-context-registration.json";
  struct Case {
    std::optional<std::string> text;
    const char* found;
  };
  // A quoted "true" counts as not enabled, so enabled must be the JSON boolean; an unparsable
  // marker is not this application's.
  const Case cases[] = {
      {std::nullopt, "no registration marker"},
      {"{", "is not this application's"},
      {"{\"host\":\"com.other\",\"enabled\":true}", "Unowned registration marker"},
      {marker_json(release_host(), "false"), "not enabled"},
      {marker_json(release_host(), "\"true\""), "not enabled"},
  };
  for (const auto& c : cases) {
    ::DeleteFileW(std::filesystem::path(std::u16string(to_wide(marker))).c_str());
    if (c.text) write(marker, *c.text);
    const auto& check = check_of(run(), "marker");
    // Each marker fault is a Warning, not a Failure, and always comes with advice.
    EXPECT_EQ(check.verdict, Verdict::Warning) << c.found;
    EXPECT_CONTAINS(check.found, std::string(c.found));
    EXPECT_FALSE(check.advice.empty());
  }
}

TEST_F(Doctor, WithoutAppDataTheDocumentsAreReportedUnknown) {
  install_healthy();
  // No app data directory is given, as when APPDATA is unset; the marker reports this, and the
  // registry and runtime checks become Warnings.
  inputs.app_data_dir.reset();
  const auto report = run();
  EXPECT_CONTAINS(check_of(report, "marker").found, std::string("APPDATA is not set"));
  EXPECT_EQ(check_of(report, "chrome.registry").verdict, Verdict::Warning);
  EXPECT_EQ(check_of(report, "runtime").verdict, Verdict::Warning);
}

// ---- the runtime endpoint file ---------------------------------------------

TEST_F(Doctor, RuntimeFileMissingUndecodableNotALocalPipeOrStale) {
  install_healthy();
  struct Case {
    std::optional<std::string> text;
    Verdict verdict;
    const char* found;
  };
  // A non-pipe path, a remote server, an undecodable endpoint and an empty pipe name are Failures;
  // a well-formed local pipe that nobody serves is only stale, a Warning.
  const Case cases[] = {
      {std::nullopt, Verdict::Warning, "the application is not running"},
      {"{\"endpoint\":1}", Verdict::Failure, "cannot be decoded"},
      {runtime_json("\"C:\\\\Users\\\\x\\\\file.txt\""), Verdict::Failure, "is not a local pipe path"},
      {runtime_json("\"\\\\\\\\server\\\\pipe\\\\x\""), Verdict::Failure, "is not a local pipe path"},
      {runtime_json("\"\\\\\\\\.\\\\pipe\\\\\""), Verdict::Failure, "is not a local pipe path"},
      {runtime_json("\"\\\\\\\\.\\\\pipe\\\\no-such-pipe-for-the-doctor\""), Verdict::Warning, "is stale"},
  };
  for (const auto& c : cases) {
    ::DeleteFileW(std::filesystem::path(std::u16string(to_wide(runtime_path()))).c_str());
    if (c.text) write(runtime_path(), *c.text);
    const auto report = run();
    const auto& check = check_of(report, "runtime");
    EXPECT_EQ(check.verdict, c.verdict) << check.found;
    EXPECT_CONTAINS(check.found, std::string(c.found));
    EXPECT_FALSE(check.advice.empty());
    // The application not running does not keep the browser from the host.
    EXPECT_EQ(report.reachable(), c.verdict != Verdict::Failure);
  }
}

TEST_F(Doctor, PipeFoundInTheSystemsListThroughTheListSeam_WineHasNoPipeList) {
  install_healthy();
  // The endpoint's name differs in case from the listed name and is still expected to be found, so
  // the list comparison ignores case.
  write(runtime_path(), runtime_json("\"\\\\\\\\.\\\\pipe\\\\Velmorantix-App\""));
  bool queried = false;
  // pipe_exists would answer false; queried records whether the doctor fell back on it.
  inputs.system.pipe_exists = [&](std::string_view) {
    queried = true;
    return std::optional<bool>(false);
  };
  inputs.system.list_pipes = [] { return std::optional<std::vector<std::string>>({"other", "velmorantix-app"}); };
  auto report = run();
  EXPECT_EQ(check_of(report, "runtime").verdict, Verdict::Ok);
  EXPECT_CONTAINS(check_of(report, "runtime").found, std::string("found in the system's list of pipes"));
  EXPECT_FALSE(queried) << "with the list at hand no other query is made";

  // Once the list lacks the name, the endpoint is stale even though no other query is made.
  inputs.system.list_pipes = [] { return std::optional<std::vector<std::string>>({"other"}); };
  report = run();
  EXPECT_EQ(check_of(report, "runtime").verdict, Verdict::Warning);
  EXPECT_CONTAINS(check_of(report, "runtime").found, std::string("is stale"));
}

TEST(DoctorPipeQuery, TellsAServedPipeFromAMissingOneWithoutTakingItsInstance) {
  ServedPipe pipe(unique_pipe_name());
  const std::string name = unique_pipe_name_utf8();
  EXPECT_EQ(doctor::pipe_name_exists(name), true);
  EXPECT_EQ(doctor::pipe_name_exists(name + "-missing"), false);
  // The one instance is still free: a client can open it.
  win::UniqueHandle client(::CreateFileW((L"\\\\.\\pipe\\" + unique_pipe_name()).c_str(), GENERIC_READ | GENERIC_WRITE,
                                         0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(client) << ::GetLastError();
}

TEST(DoctorTrustRules, LocalPipeNameIsTheHostsOwnEndpointRule) {
  EXPECT_EQ(doctor::local_pipe_name("\\\\.\\pipe\\app"), "app");
  EXPECT_EQ(doctor::local_pipe_name("\\\\.\\pipe\\a\\b"), "a\\b");
  EXPECT_EQ(doctor::local_pipe_name("\\\\.\\PIPE\\app"), "app") << "the system matches the namespace in any case";
  for (std::string_view bad : {"\\\\.\\pipe\\", "\\\\server\\pipe\\app", "\\\\?\\pipe\\app", "\\\\.\\pipe\\..\\UNC\\h\\x",
                               "\\\\.\\pipe\\a/b", "C:\\app", "", "\\\\.\\pipe"}) {
    EXPECT_FALSE(doctor::local_pipe_name(bad)) << bad;
  }
  // The length 12 keeps the embedded 0 in the view: \\.\pipe\a, then 0, then b; a name with a 0 in
  // it is rejected.
  EXPECT_FALSE(doctor::local_pipe_name(std::string_view("\\\\.\\pipe\\a\0b", 12)));
}

TEST(DoctorBrowserRules, HostNamesAndOrigins) {
  // Lower-case letters, digits and underscores in non-empty labels joined by dots are accepted;
  // empty labels, upper case, hyphens, blanks and slashes are refused.
  for (std::string_view good : {"com.velmorantix.browser_context", "a", "a_b.c9"}) {
    EXPECT_TRUE(doctor::valid_host_name(good)) << good;
  }
  for (std::string_view bad : {"", ".a", "a.", "a..b", "A", "a-b", "a b", "a/b"}) {
    EXPECT_FALSE(doctor::valid_host_name(bad)) << bad;
  }
  EXPECT_TRUE(doctor::valid_extension_origin("chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/"));
  // Refused: no final slash, a wildcard, an id with a letter past 'p', an id 31 letters long
  // instead of 32, and a scheme other than chrome-extension.
  for (std::string_view bad : {"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm", "chrome-extension://*/",
                               "chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhq/",
                               "chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakh/",
                               "https://nmhgocnleebkomclcpbbdbinpgpbakhm/"}) {
    EXPECT_FALSE(doctor::valid_extension_origin(bad)) << bad;
  }
}

// ---- the launch --------------------------------------------------------------

TEST(DoctorLaunch, OutcomesJudged) {
  const std::string reply = json::to_json_bytes(error_reply());
  std::string frame(4, '\0');
  // A frame is a 4-byte length then the JSON; only the first byte is set, the low byte of a
  // little-endian length, which is enough while the reply is under 256 bytes.
  frame[0] = static_cast<char>(reply.size());
  frame += reply;
  const std::chrono::milliseconds limit(10000);
  // Every outcome here has Windows error 2 and 12 ms elapsed; only started, the exit code and the
  // output vary.
  const auto judged = [&](bool started, std::optional<unsigned long> code, std::string out) {
    return doctor::judge_launch({started, 2, code, std::move(out), std::chrono::milliseconds(12)}, limit);
  };
  // Exit 0 with no output is Ok and exit 1 with the error reply is a Warning; exit 1 with no
  // reply, the reply with exit 0, and no exit code are Failures.
  EXPECT_EQ(judged(true, 0, "").verdict, Verdict::Ok);
  EXPECT_CONTAINS(judged(true, 0, "").found, std::string("exit code 0 after 12 ms"));
  EXPECT_EQ(judged(true, 1, frame).verdict, Verdict::Warning);
  EXPECT_CONTAINS(judged(true, 1, frame).found, std::string("fixed error reply"));
  EXPECT_EQ(judged(true, 1, "").verdict, Verdict::Failure);
  EXPECT_EQ(judged(true, 0, frame).verdict, Verdict::Failure);
  EXPECT_EQ(judged(true, std::nullopt, "").verdict, Verdict::Failure);
  EXPECT_CONTAINS(judged(false, std::nullopt, "").found, std::string("could not be started (Windows error 2)"));
}

TEST(DoctorLaunch, TheRealHostWithoutTheApplicationAnswersWithTheErrorReply) {
  const std::u16string dir(reinterpret_cast<const char16_t*>(tools::program_directory().c_str()));
  // The real host is taken from the folder the test program runs from.
  const std::string host = from_wide(dir) + "\\browser-context-host.exe";
  const std::chrono::milliseconds limit(30000);
  // No application is running, so the host is expected to answer with its fixed error reply and
  // exit 1, which is judged a Warning.
  const auto outcome = doctor::launch_host(host, limit);
  ASSERT_TRUE(outcome.started);
  const auto check = doctor::judge_launch(outcome, limit);
  EXPECT_EQ(check.verdict, Verdict::Warning) << check.found;
  EXPECT_CONTAINS(check.found, std::string("fixed error reply and exit code 1"));
}

// ---- the report and the executable -----------------------------------------

TEST_F(Doctor, JsonReportFollowsTheDocumentedSchema) {
  install_healthy();
  const auto report = run();
  auto parsed = json::parse_json(doctor::render_json(report));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->get("schema")->as_string(), "browser-context-doctor/1");
  EXPECT_EQ(parsed->get("reachable")->as_bool(), true);
  EXPECT_EQ(parsed->get("summary")->as_string(), "the browser will reach the host");
  const auto* checks = parsed->get("checks")->as_array();
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->size(), report.checks.size());
  // The first check is expected to be the marker, so the order of checks is part of the schema.
  EXPECT_EQ((*checks)[0].get("id")->as_string(), "marker");
  EXPECT_EQ((*checks)[0].get("verdict")->as_string(), "ok");
  EXPECT_TRUE((*checks)[0].get("found")->is_string());
  EXPECT_TRUE((*checks)[0].get("advice")->is_string());
}

TEST_F(Doctor, TextReportLeadsWithTheSummaryThenOneLinePerCheck) {
  // Nothing is installed, so the summary is expected to start with the cannot-reach text.
  const auto report = run();
  const std::string text = doctor::render_text(report);
  EXPECT_TRUE(text.starts_with("summary: the browser cannot reach the host: ")) << text;
  // One line for the summary plus one per check, each ending in a newline.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), report.checks.size() + 1);
  EXPECT_CONTAINS(text, std::string("\nfailure chrome.registry: no key"));
}

TEST(DoctorExecutable, ExitCodesForUsageAndForABlockedBrowser) {
  tools::ChildOptions options;
  options.program = tools::program_directory() + L"\\browser-context-doctor.exe";
  // --verbose is expected to be refused with usage text on standard error and exit code 2.
  options.arguments = {L"--verbose"};
  tools::ChildProcess usage(options);
  ASSERT_TRUE(usage.started());
  EXPECT_EQ(usage.wait(std::chrono::seconds(30)), 2u);
  usage.err().wait_for_end(std::chrono::seconds(30));
  EXPECT_CONTAINS(usage.err().contents(), std::string("usage: browser-context-doctor"));

  // An app data folder of its own with nothing registered in it, and no
  // pipe: the real registry is only read.
  options.arguments = {L"--json"};
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  // APPDATA names a folder this test never creates, so no marker, manifest or runtime file can be
  // found.
  options.environment[L"APPDATA"] = std::wstring(base) + L"doctor-exe-test-empty";
  tools::ChildProcess run(options);
  ASSERT_TRUE(run.started());
  const auto code = run.wait(std::chrono::seconds(30));
  run.out().wait_for_end(std::chrono::seconds(30));
  auto parsed = json::parse_json(run.out().contents());
  ASSERT_TRUE(parsed) << run.out().contents();
  // The real registry may or may not register the host, so only agreement is checked: exit 0 when
  // reachable, 1 otherwise.
  EXPECT_EQ(code, parsed->get("reachable")->as_bool() == true ? 0u : 1u);
  EXPECT_CONTAINS(std::string(*parsed->get("summary")->as_string()), std::string("the browser"));
}

}  // namespace
}  // namespace host::test
