// Repair and remove run in this process against real files, the real
// registry and the real reg.exe. The registry tool step is wrapped to record
// each call (and, where a test needs it, to fail one); the disposition step
// of file deletion is replaced where Wine cannot carry it out.
#include "registration/registration_command.h"
#include "windows/module_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "support/allocation_counter.h"
#include "support/registration_fixture.h"
#include "windows/unique_resource.h"

namespace host {
namespace {

using namespace test;

// Key paths as the recorded add and delete calls name them to the registry tool, compared against
// the argument lists in calls.
const std::string chrome_key = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.velmorantix.browser_context";
const std::string edge_key = "HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.velmorantix.browser_context";
// A manifest path outside the test's app data folder. A key holding it belongs to another
// installation and must not be changed.
const std::wstring foreign_manifest = L"C:\\Other Install\\com.velmorantix.browser_context.json";

using ToolCall = std::vector<std::string>;

// Each test owns a registry-key guard, an app data folder, a log of every registry tool call, and
// a RegistrationCalls with the tool step replaced. Other steps are replaced only where a test sets
// them.
class RegistrationCommand : public ::testing::Test {
 protected:
  HostKeysGuard keys;
  ScopedAppDataFolder folder;
  std::vector<ToolCall> calls;
  RegistrationCalls replaced;

  RegistrationCommand() {
    // The call is logged before it runs, so a failing call still appears in calls. The task handed
    // to bounded holds its own copies of the arguments and message, so it keeps nothing that
    // points into the caller's span or view.
    replaced.run_reg_tool = [this](std::span<const std::string> arguments, std::string_view message) {
      calls.emplace_back(arguments.begin(), arguments.end());
      return bounded([call = calls.back(), message = std::string(message)] { return win::run_reg_tool(call, message); });
    };
  }

  std::wstring marker_file() const { return folder.app_dir() + L"\\browser-context-registration.json"; }
  // The manifest's file name is the host name followed by .json, in the app data folder.
  std::wstring manifest_file(std::string_view host = release_host) const {
    return folder.app_dir() + L"\\" + widen(host) + L".json";
  }
  std::string manifest_path(std::string_view host = release_host) const { return narrow(manifest_file(host)); }

  // Writes the marker, with the given host and enabled text, and a manifest for that host. No
  // registry key is set.
  void install(std::string_view host = release_host, std::string_view enabled = "true") {
    write_file(marker_file(), marker_json(host, enabled));
    write_file(manifest_file(host), manifest_json(host));
  }

  // The path repair must write into the manifest. On failure it records a test failure and gives
  // an empty string.
  std::string executable() const {
    auto path = win::running_executable_path();
    EXPECT_TRUE(path);
    return path.value_or("");
  }

  // reg.exe arguments: set the key's default value (/ve) as REG_SZ to data, replacing any value
  // without asking (/f).
  static ToolCall add_call(const std::string& key, const std::string& data) {
    return {"add", key, "/ve", "/t", "REG_SZ", "/d", data, "/f"};
  }
  static ToolCall delete_call(const std::string& key) { return {"delete", key, "/f"}; }
};

// The ASSERT only returns from this helper, so the caller goes on with its own checks after a
// failure.
void expect_error(const HostResult<void>& result, ErrorKind kind, std::string_view message) {
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(kind, message)) << result.error().message();
}

// Without a marker, both actions succeed and touch nothing, even with an owned key and a foreign
// one present.
TEST_F(RegistrationCommand, NoMarkerChangesNothing) {
  write_file(manifest_file(), manifest_json(release_host));
  set_default_string(chrome_release, widen(manifest_path()));
  set_default_string(edge_release, foreign_manifest);
  for (const auto action : {RegistrationAction::Repair, RegistrationAction::Remove}) {
    EXPECT_TRUE(registration_command(action, replaced)) << (action == RegistrationAction::Remove ? "remove" : "repair");
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
  EXPECT_EQ(default_string(chrome_release), widen(manifest_path()));
  EXPECT_EQ(default_string(edge_release), foreign_manifest);
}

TEST_F(RegistrationCommand, DocumentsOfAnotherInstallationStopBothCommandsBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string marker;
    std::optional<std::string> manifest;  // nothing: no manifest file
    std::function<void(const HostError&)> check;
  };
  const auto is = [](ErrorKind kind, std::string_view message) {
    return [=](const HostError& e) { EXPECT_TRUE(e.is(kind, message)) << e.message(); };
  };
  // A marker naming another host (note the trailing blank), a marker that is an array, and a
  // marker with trailing text, which fails to parse rather than being judged unowned. Also a
  // missing manifest, reported with the OS code; the development host's manifest; and an
  // unparseable manifest.
  const Case cases[] = {
      {"marker names another host", marker_json("com.velmorantix.browser_context "), manifest_json(release_host),
       is(ErrorKind::Other, msg::unowned_marker)},
      {"marker is an array", std::string("[").append(marker_json(release_host)).append("]"), manifest_json(release_host),
       is(ErrorKind::Other, msg::unowned_marker)},
      {"marker with trailing text", marker_json(release_host) + " x", manifest_json(release_host),
       [](const HostError& e) {
         EXPECT_EQ(e.kind(), ErrorKind::Other);
         EXPECT_FALSE(e.os_code());
         EXPECT_NE(e.message(), msg::unowned_marker);
       }},
      {"manifest missing", marker_json(release_host), std::nullopt,
       [](const HostError& e) { EXPECT_TRUE(e.is_os(ERROR_FILE_NOT_FOUND)) << e.message(); }},
      {"manifest of the development host", marker_json(release_host), manifest_json(dev_host),
       is(ErrorKind::PermissionDenied, msg::unowned_manifest)},
      {"manifest not JSON", marker_json(release_host), "{",
       [](const HostError& e) { EXPECT_EQ(e.kind(), ErrorKind::Other); }},
  };
  set_default_string(chrome_release, widen(manifest_path()));
  set_default_string(edge_release, widen(manifest_path()));
  for (const auto& c : cases) {
    for (const auto action : {RegistrationAction::Repair, RegistrationAction::Remove}) {
      SCOPED_TRACE(std::string(c.name) + (action == RegistrationAction::Remove ? ", remove" : ", repair"));
      // Both documents are rewritten for each pass, so every case and action starts from the same
      // files.
      write_file(marker_file(), c.marker);
      ::DeleteFileW(manifest_file().c_str());
      if (c.manifest) write_file(manifest_file(), *c.manifest);
      const auto result = registration_command(action, replaced);
      ASSERT_FALSE(result);
      c.check(result.error());
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(read_file(marker_file()), c.marker);
      // read_file gives nullopt for a file that does not exist, which matches the case with no
      // manifest.
      EXPECT_EQ(read_file(manifest_file()), c.manifest);
      EXPECT_EQ(default_string(chrome_release), widen(manifest_path()));
      EXPECT_EQ(default_string(edge_release), widen(manifest_path()));
    }
  }
}

TEST_F(RegistrationCommand, DocumentsTooLargeToDecodeAreTheOutOfMemoryError_ThroughAnAllocationLimit) {
  // A member of half a million numbers takes 16 bytes a number to decode,
  // eight times its text: the limit lets the files be read, then refuses
  // that, as a heap would for documents of gigabytes.
  std::string numbers = "0";
  // "0" plus 499,999 of ",0" makes 999,999 bytes of text, about 8 MB once decoded at 16 bytes a
  // number.
  for (int i = 1; i < 500'000; ++i) numbers += ",0";
  const auto padded = [&](std::string document) {
    // This relies on each document ending in its closing brace, with nothing after it.
    document.pop_back();  // the closing brace
    return document + ",\"pad\":[" + numbers + "]}";
  };
  struct Case {
    const char* name;
    std::string marker, manifest;
  };
  const Case cases[] = {
      {"marker", padded(marker_json(release_host)), manifest_json(release_host)},
      {"manifest", marker_json(release_host), padded(manifest_json(release_host))},
  };
  for (const auto& c : cases) {
    for (const auto action : {RegistrationAction::Repair, RegistrationAction::Remove}) {
      SCOPED_TRACE(std::string(c.name) + (action == RegistrationAction::Remove ? ", remove" : ", repair"));
      write_file(marker_file(), c.marker);
      write_file(manifest_file(), c.manifest);
      HostResult<void> result;
      {
        // The limit is 64 bytes above the larger file, so reading the file fits and decoding it
        // does not. It holds only inside this block, so the checks below can allocate.
        AllocationLimit limit(std::max(c.marker.size(), c.manifest.size()) + 64);
        result = registration_command(action, replaced);
      }
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::OutOfMemory) << result.error().message();
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(read_file(marker_file()), c.marker);
      EXPECT_EQ(read_file(manifest_file()), c.manifest);
    }
  }
}

// Only the JSON literal true enables repair. A quoted "true", 1, null and the empty case all leave
// repair doing nothing, even with a foreign key that would otherwise be refused.
TEST_F(RegistrationCommand, RepairWithoutEnabledTrueDoesNothingEvenWithAForeignKey) {
  set_default_string(chrome_release, foreign_manifest);
  for (const std::string_view enabled : {"false", "\"true\"", "1", "null", ""}) {
    SCOPED_TRACE(enabled);
    install(release_host, enabled);
    EXPECT_TRUE(registration_command(RegistrationAction::Repair, replaced));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
    EXPECT_EQ(default_string(chrome_release), foreign_manifest);
    EXPECT_FALSE(key_exists(edge_release));
  }
}

// For each host name, repair writes the manifest naming the running executable. It then adds both
// keys, the chrome_key one first, each holding the manifest path.
TEST_F(RegistrationCommand, RepairPointsBothKeysAtTheManifestAndTheManifestAtThisExecutable) {
  // Both host names; the app data path holds blanks, which reach reg.exe as
  // part of one argument.
  for (const std::string& host : {release_host, dev_host}) {
    SCOPED_TRACE(host);
    calls.clear();
    install(host);
    const auto keys_for = browser_registry_keys(host);
    ASSERT_TRUE(registration_command(RegistrationAction::Repair, replaced));
    EXPECT_EQ(read_file(manifest_file(host)), rendered_manifest(host, executable()));
    EXPECT_EQ(calls, (std::vector<ToolCall>{add_call(keys_for[0], manifest_path(host)),
                                            add_call(keys_for[1], manifest_path(host))}));
    // Each host name has its own pair of keys.
    const std::wstring chrome = host == dev_host ? chrome_dev : chrome_release;
    const std::wstring edge = host == dev_host ? edge_dev : edge_release;
    EXPECT_EQ(default_string(chrome), widen(manifest_path(host)));
    EXPECT_EQ(default_string(edge), widen(manifest_path(host)));
  }
  // The blank in the app data path was part of the data above.
  EXPECT_NE(manifest_path(release_host).find(' '), std::string::npos);
}

// The second repair must produce the same manifest. A value that differs only in letter case
// counts as owned and is rewritten exactly.
TEST_F(RegistrationCommand, RepeatedRepairGivesTheSameResultAndRestoresTheExactCase) {
  install();
  ASSERT_TRUE(registration_command(RegistrationAction::Repair, replaced));
  const auto manifest_after_first = read_file(manifest_file());
  // A key that differs only in letter case is this installation's.
  std::wstring shouted = widen(manifest_path());
  // Upper-cases the whole path, so the value differs from the manifest path only in case.
  for (auto& c : shouted) c = static_cast<wchar_t>(::towupper(c));
  set_default_string(edge_release, shouted);
  ASSERT_TRUE(registration_command(RegistrationAction::Repair, replaced));
  EXPECT_EQ(read_file(manifest_file()), manifest_after_first);
  EXPECT_EQ(default_string(chrome_release), widen(manifest_path()));
  EXPECT_EQ(default_string(edge_release), widen(manifest_path()));
  // Two add calls per run: owned keys are written again on every repair, not skipped.
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(RegistrationCommand, RepairRefusesAForeignKeyBeforeChangingAnything) {
  struct Case {
    const char* name;
    std::optional<std::wstring> chrome, edge;  // nothing: no key
  };
  const std::wstring ours = widen(manifest_path());
  // A foreign value in either key is refused, whether the other key is owned or absent.
  const Case cases[] = {
      {"Chrome foreign", foreign_manifest, std::nullopt},
      {"Chrome owned, Edge foreign", ours, foreign_manifest},
      {"Chrome absent, Edge foreign", std::nullopt, foreign_manifest},
  };
  install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh guard per case keeps an earlier case's keys from carrying over; the third case
    // expects no chrome_release key.
    HostKeysGuard fresh;
    if (c.chrome) set_default_string(chrome_release, *c.chrome);
    if (c.edge) set_default_string(edge_release, *c.edge);
    // The refusal comes before anything changes: no tool call, the old manifest and both key
    // values as they were.
    expect_error(registration_command(RegistrationAction::Repair, replaced), ErrorKind::PermissionDenied, msg::foreign_registration);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
    EXPECT_EQ(default_string(chrome_release), c.chrome);
    EXPECT_EQ(default_string(edge_release), c.edge);
  }
}

TEST_F(RegistrationCommand, ChromeIsJudgedFirstAndAForeignChromeKeyEndsTheCheck) {
  // Reading the Edge key would fail; a foreign Chrome key must decide first.
  install();
  set_default_string(chrome_release, foreign_manifest);
  set_default_string(edge_release, widen(manifest_path()));
  // While this override is in force, reading the edge_release key fails with access denied.
  KeyDaclOverride unreadable(edge_release, deny_query_value);
  expect_error(registration_command(RegistrationAction::Repair, replaced), ErrorKind::PermissionDenied, msg::foreign_registration);
  // An owned Chrome key lets the Edge key be read, and its error is the result.
  set_default_string(chrome_release, widen(manifest_path()));
  const auto result = registration_command(RegistrationAction::Repair, replaced);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_os(ERROR_ACCESS_DENIED)) << result.error().message();
  // Both failing runs stopped before any write, so the checks of both keys come before the first
  // change.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
}

TEST_F(RegistrationCommand, RepairStopsAtTheFirstRegistryWriteThatFails) {
  install();
  // Owned but with its old case, to see that it is not rewritten.
  std::wstring old_case = widen(manifest_path());
  // Lowering only the first character keeps the value owned but different, so it is visible
  // whether it gets rewritten.
  old_case[0] = static_cast<wchar_t>(::towlower(old_case[0]));
  set_default_string(edge_release, old_case);
  {
    // The real tool fails: Chrome's key may be read but not written.
    set_default_string(chrome_release, widen(manifest_path()));
    // The key stays readable, so the ownership check passes, but the real tool's add fails.
    KeyDaclOverride read_only(chrome_release, deny_set_value);
    expect_error(registration_command(RegistrationAction::Repair, replaced), ErrorKind::Other, msg::registry_repair_failed);
  }
  // Only the chrome_key call was made: repair stops at the first failing write, and the edge key
  // is never written.
  EXPECT_EQ(calls, (std::vector<ToolCall>{add_call(chrome_key, manifest_path())}));
  // The manifest had already been rewritten: it is written before the keys.
  EXPECT_EQ(read_file(manifest_file()), rendered_manifest(release_host, executable()));
  // The edge_release value keeps its old case because its add never ran.
  EXPECT_EQ(default_string(edge_release), old_case);
}

TEST_F(RegistrationCommand, RepairWithAToolThatCannotStartWritesTheManifestButNoKey) {
  install();
  // Points the tool step at a program path that does not exist, so starting it fails.
  replaced.run_reg_tool = [this](std::span<const std::string> arguments, std::string_view message) {
    calls.emplace_back(arguments.begin(), arguments.end());
    return win::run_tool(u"C:\\no such folder\\reg.exe", arguments, message);
  };
  const auto result = registration_command(RegistrationAction::Repair, replaced);
  ASSERT_FALSE(result);
  // A failure to start the tool carries an OS code, unlike a tool that runs and fails.
  EXPECT_TRUE(result.error().os_code().has_value()) << result.error().message();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(read_file(manifest_file()), rendered_manifest(release_host, executable()));
  EXPECT_FALSE(key_exists(chrome_release));
  EXPECT_FALSE(key_exists(edge_release));
}

TEST_F(RegistrationCommand, RepairThatCannotWriteTheManifestLeavesTheRegistry) {
  install();
  // Sharing only reading makes any open of the manifest for writing, replacing or deleting fail.
  // Depending on how the command opens it, the error is a sharing violation or access denied.
  win::UniqueHandle held(::CreateFileW(manifest_file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  ASSERT_TRUE(held);
  const auto result = registration_command(RegistrationAction::Repair, replaced);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_os(ERROR_SHARING_VIOLATION) || result.error().is_os(ERROR_ACCESS_DENIED))
      << result.error().message();
  // No tool call: the manifest write comes before the keys.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(key_exists(chrome_release));
  // The old manifest stays whole, and nothing is left beside it.
  held.reset();
  EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
  // After the failed write, the folder holds just the two documents and nothing beside them.
  EXPECT_EQ(names_in(folder.app_dir()), (std::vector<std::wstring>{L"browser-context-registration.json",
                                                        L"com.velmorantix.browser_context.json"}));
}

// --- links planted at the documents' names ----------------------------------

TEST_F(RegistrationCommand, RepairRefusesAHardLinkAtTheManifestsNameAndTheOtherFileKeepsItsBytes) {
  // The other file even looks like a manifest of this installation, so that
  // nothing but the link count stands between the write and it.
  install();
  const std::wstring other = folder.appdata() + L"\\elsewhere.json";
  // The doubled backslash is JSON escaping inside the manifest text.
  write_file(other, manifest_json(release_host, "C:\\\\victim.exe"));
  ASSERT_TRUE(::DeleteFileW(manifest_file().c_str()));
  // The manifest's name is now a second name of a file that lives outside the app data folder.
  ASSERT_TRUE(::CreateHardLinkW(manifest_file().c_str(), other.c_str(), nullptr)) << ::GetLastError();
  // Repair must refuse the linked name before writing through it, and before any key is written.
  expect_error(registration_command(RegistrationAction::Repair, replaced), ErrorKind::PermissionDenied,
               msg::unsafe_private_file);
  EXPECT_EQ(read_file(other), manifest_json(release_host, "C:\\\\victim.exe"));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(key_exists(chrome_release));
}

TEST_F(RegistrationCommand, RepairRacingAHardLinkSwappedInAtTheManifestsNameNeverWritesElsewhere) {
  // Another process of the user swaps the manifest's name, again and again,
  // between a valid manifest and a second name of an unrelated file. Each
  // repair judged whichever it read; whatever it then meets at the name,
  // the unrelated file must never change.
  install();
  const std::wstring unrelated = folder.appdata() + L"\\unrelated.txt";
  const std::string unrelated_bytes = "unrelated bytes that are nobody's manifest";
  write_file(unrelated, unrelated_bytes);
  const std::wstring staged_valid = folder.app_dir() + L"\\staged-valid";
  const std::wstring staged_link = folder.app_dir() + L"\\staged-link";
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // Alternates the manifest's name between a freshly written valid manifest and a second name of
  // the unrelated file, counting each successful link swap.
  std::thread swapper([&] {
    while (!stop) {
      // A move the host's open refuses is simply tried again next time; a
      // staged name left over from it is cleared first.
      write_file(staged_valid, manifest_json(release_host));
      ::MoveFileExW(staged_valid.c_str(), manifest_file().c_str(), MOVEFILE_REPLACE_EXISTING);
      ::DeleteFileW(staged_link.c_str());
      if (::CreateHardLinkW(staged_link.c_str(), unrelated.c_str(), nullptr) &&
          ::MoveFileExW(staged_link.c_str(), manifest_file().c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ++swaps;
      }
    }
  });
  // The tool step does nothing and succeeds, so each run tests only the file handling and stays
  // short.
  replaced.run_reg_tool = [](std::span<const std::string>, std::string_view) { return HostResult<void>(); };
  int repaired = 0;
  std::map<std::string, int> refusals;  // by error, for the log
  // After every run, the unrelated file must still hold its bytes. The first change fails the test
  // and ends the loop.
  for (int run = 0; run < 300; ++run) {
    const auto result = registration_command(RegistrationAction::Repair, replaced);
    if (result) {
      ++repaired;
    } else {
      // Refusals are grouped by message and OS code, with 0 when the error has none.
      ++refusals[result.error().message() + " " + std::to_string(result.error().os_code().value_or(0))];
    }
    const auto now = read_file(unrelated);
    if (now != unrelated_bytes) {
      ADD_FAILURE() << "run " << run << " wrote into the unrelated file: " << now.value_or("(unreadable)");
      break;
    }
  }
  stop = true;
  swapper.join();
  std::printf("300 repairs against %d link swaps: %d repaired\n", swaps.load(), repaired);
  for (const auto& [error, count] : refusals) std::printf("  %d refused: %s\n", count, error.c_str());
  // Every failed run removed its new file.
  auto names = names_in(folder.app_dir());
  // Names starting with staged- belong to the swapper, so they are dropped before the folder is
  // compared.
  std::erase_if(names, [](const std::wstring& name) { return name.starts_with(L"staged-"); });
  EXPECT_EQ(names, (std::vector<std::wstring>{L"browser-context-registration.json",
                                              L"com.velmorantix.browser_context.json"}));
}

TEST_F(RegistrationCommand, AnAppDataFolderThatIsAReparsePointStopsBothCommandsThroughTheAttributesSeam) {
  // Wine cannot make a junction: the folder, opened as itself, reports one.
  for (const auto action : {RegistrationAction::Repair, RegistrationAction::Remove}) {
    SCOPED_TRACE(action == RegistrationAction::Remove ? "remove" : "repair");
    calls.clear();
    install();
    set_default_string(chrome_release, widen(manifest_path()));
    set_default_string(edge_release, widen(manifest_path()));
    // Runs the real query, then marks any directory as a reparse point. The app data folder opened
    // by the command therefore looks like one.
    replaced.private_file.file_information = [](HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
      const BOOL ok = ::GetFileInformationByHandle(handle, info);
      if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      return ok;
    };
    // Both actions refuse before any key is touched or any file changes, and the marker stays.
    expect_error(registration_command(action, replaced), ErrorKind::PermissionDenied, msg::unsafe_private_file);
    EXPECT_TRUE(calls.empty()) << "no registry key touched";
    EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
    EXPECT_TRUE(file_exists(marker_file()));
    EXPECT_EQ(default_string(chrome_release), widen(manifest_path()));
  }
}

TEST_F(RegistrationCommand, RemoveDeletesOwnedKeysThenTheManifestThenTheMarker) {
  // The marker's enabled member plays no part.
  for (const std::string_view enabled : {"true", "false"}) {
    SCOPED_TRACE(enabled);
    calls.clear();
    install(release_host, enabled);
    set_default_string(chrome_release, widen(manifest_path()));
    set_default_string(edge_release, widen(manifest_path()));
    // A subkey under the edge key: the forced delete must remove the key along with what is below
    // it.
    set_default_string(edge_release + L"\\sub key", L"value");
    ASSERT_TRUE(registration_command(RegistrationAction::Remove, replaced));
    // Keys are deleted before either file, chrome_key first.
    EXPECT_EQ(calls, (std::vector<ToolCall>{delete_call(chrome_key), delete_call(edge_key)}));
    EXPECT_FALSE(key_exists(chrome_release));
    EXPECT_FALSE(key_exists(edge_release));
    EXPECT_FALSE(file_exists(manifest_file()));
    EXPECT_FALSE(file_exists(marker_file()));
    // A second run finds nothing registered.
    EXPECT_TRUE(registration_command(RegistrationAction::Remove, replaced));
    EXPECT_EQ(calls.size(), 2u);
  }
}

TEST_F(RegistrationCommand, RemoveLeavesForeignAndAbsentKeysAlone) {
  struct Case {
    const char* name;
    std::optional<std::wstring> chrome, edge;
    std::vector<ToolCall> calls;
  };
  const std::wstring ours = widen(manifest_path());
  // Only owned keys get a delete call. Foreign and absent ones are skipped, and both documents are
  // removed in every case.
  const Case cases[] = {
      {"Chrome foreign, Edge owned", foreign_manifest, ours, {delete_call(edge_key)}},
      {"Chrome owned, Edge foreign", ours, foreign_manifest, {delete_call(chrome_key)}},
      {"both absent", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostKeysGuard fresh;
    calls.clear();
    install();
    if (c.chrome) set_default_string(chrome_release, *c.chrome);
    if (c.edge) set_default_string(edge_release, *c.edge);
    ASSERT_TRUE(registration_command(RegistrationAction::Remove, replaced));
    EXPECT_EQ(calls, c.calls);
    // Owned keys are gone; a foreign value is left as it was.
    EXPECT_EQ(default_string(chrome_release), c.chrome == ours ? std::nullopt : c.chrome);
    EXPECT_EQ(default_string(edge_release), c.edge == ours ? std::nullopt : c.edge);
    EXPECT_FALSE(file_exists(manifest_file()));
    EXPECT_FALSE(file_exists(marker_file()));
  }
}

TEST_F(RegistrationCommand, RemoveStopsWhenTheToolFailsForTheChromeKey) {
  install();
  set_default_string(chrome_release, widen(manifest_path()));
  set_default_string(edge_release, widen(manifest_path()));
  {
    // Denying value changes on the chrome_release key makes the tool's delete fail.
    KeyDaclOverride undeletable(chrome_release, deny_set_value);
    expect_error(registration_command(RegistrationAction::Remove, replaced), ErrorKind::Other, msg::registry_removal_failed);
  }
  // Remove stops at that failure: no edge_key call, and both documents stay, so a later remove can
  // find the installation again.
  EXPECT_EQ(calls, (std::vector<ToolCall>{delete_call(chrome_key)}));
  EXPECT_EQ(default_string(chrome_release), widen(manifest_path()));
  EXPECT_EQ(default_string(edge_release), widen(manifest_path()));
  EXPECT_TRUE(file_exists(manifest_file()));
  EXPECT_TRUE(file_exists(marker_file()));
}

TEST_F(RegistrationCommand, RemoveStopsWhenTheEdgeKeyCannotBeRead) {
  install();
  set_default_string(chrome_release, widen(manifest_path()));
  set_default_string(edge_release, widen(manifest_path()));
  {
    KeyDaclOverride unreadable(edge_release, deny_query_value);
    const auto result = registration_command(RegistrationAction::Remove, replaced);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_os(ERROR_ACCESS_DENIED));
  }
  // Chrome's key was handled before Edge's was asked about.
  EXPECT_EQ(calls, (std::vector<ToolCall>{delete_call(chrome_key)}));
  EXPECT_FALSE(key_exists(chrome_release));
  EXPECT_TRUE(file_exists(manifest_file()));
  EXPECT_TRUE(file_exists(marker_file()));
}

TEST_F(RegistrationCommand, ManifestHeldOpenStopsRemoveUntilItIsReleased) {
  install();
  set_default_string(chrome_release, widen(manifest_path()));
  set_default_string(edge_release, widen(manifest_path()));
  {
    // Read and write sharing but not delete sharing, so deleting the manifest fails after both
    // keys are removed.
    win::UniqueHandle held(::CreateFileW(manifest_file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const auto result = registration_command(RegistrationAction::Remove, replaced);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_os(ERROR_SHARING_VIOLATION)) << result.error().message();
    EXPECT_FALSE(key_exists(chrome_release));
    EXPECT_FALSE(key_exists(edge_release));
    EXPECT_TRUE(file_exists(manifest_file()));
    EXPECT_TRUE(file_exists(marker_file()));
  }
  // Found again through the marker: both keys absent now, both files go.
  calls.clear();
  // The marker still names the installation. Both keys are absent, so there are no calls, and both
  // documents are deleted this time.
  ASSERT_TRUE(registration_command(RegistrationAction::Remove, replaced));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(file_exists(manifest_file()));
  EXPECT_FALSE(file_exists(marker_file()));
}

TEST_F(RegistrationCommand, MarkerLeftBehindMakesEveryLaterCommandFail) {
  install();
  {
    // Readable by the command, but not deletable while held.
    win::UniqueHandle held(::CreateFileW(marker_file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const auto result = registration_command(RegistrationAction::Remove, replaced);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_os(ERROR_SHARING_VIOLATION)) << result.error().message();
  }
  // The manifest went first and the marker stayed.
  EXPECT_FALSE(file_exists(manifest_file()));
  EXPECT_TRUE(file_exists(marker_file()));
  // Every later command now meets a marker whose manifest is gone and fails with file not found,
  // as in the missing-manifest case.
  for (const auto action : {RegistrationAction::Repair, RegistrationAction::Remove}) {
    const auto result = registration_command(action, replaced);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_os(ERROR_FILE_NOT_FOUND)) << result.error().message();
  }
}

TEST_F(RegistrationCommand, ReadOnlyDocumentsAreRemovedThroughTheDispositionSeam) {
  // Wine refuses the extended disposition (87); the step does what Windows
  // does with it, on the handle the command opened.
  install();
  ASSERT_TRUE(::SetFileAttributesW(manifest_file().c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(::SetFileAttributesW(marker_file().c_str(), FILE_ATTRIBUTE_READONLY));
  std::vector<std::string> marked;
  // Checks the class and flags the command passes, and records the file's name from the handle. It
  // then clears the read-only attribute by path and sets a plain disposition on the same handle.
  replaced.file_removal.set_file_information = [&](HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID info, DWORD) {
    EXPECT_EQ(static_cast<int>(type), 21);
    EXPECT_EQ(*static_cast<const DWORD*>(info), 0x13u);
    std::wstring name(MAX_PATH, L'\0');
    name.resize(::GetFinalPathNameByHandleW(file, name.data(), MAX_PATH, 0));
    marked.push_back(narrow(name.substr(name.find_last_of(L'\\') + 1)));
    const std::wstring path = folder.app_dir() + L"\\" + widen(marked.back());
    if (!::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) return FALSE;
    FILE_DISPOSITION_INFO plain{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &plain, sizeof plain);
  };
  ASSERT_TRUE(registration_command(RegistrationAction::Remove, replaced));
  // The manifest is marked for deletion before the marker.
  EXPECT_EQ(marked, (std::vector<std::string>{"com.velmorantix.browser_context.json",
                                              "browser-context-registration.json"}));
  EXPECT_FALSE(file_exists(manifest_file()));
  EXPECT_FALSE(file_exists(marker_file()));
}

TEST_F(RegistrationCommand, ReadOnlyManifestUnderWineStopsRemoveWithAccessDenied) {
  // The real extended disposition, as Wine answers it: access denied from the
  // plain deletion is the result, and the marker stays.
  install();
  ASSERT_TRUE(::SetFileAttributesW(manifest_file().c_str(), FILE_ATTRIBUTE_READONLY));
  // Uses the default steps, with no seams replaced.
  const auto result = registration_command(RegistrationAction::Remove);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_os(ERROR_ACCESS_DENIED)) << result.error().message();
  EXPECT_TRUE(file_exists(manifest_file()));
  // The manifest's removal fails first, so the marker is never removed.
  EXPECT_TRUE(file_exists(marker_file()));
}

}  // namespace
}  // namespace host
