// The registration switches of the real executable, started as the desktop
// application's installer would start it: only the exit code reports.
#include <gtest/gtest.h>

#include "integration/host_fixture.h"
#include "support/registration_fixture.h"
#include "windows/unique_resource.h"

namespace host::test {
namespace {

// The marker file decides whether the switches act at all: the test at 68 writes only the
// manifest, and then both switches exit 0 and change nothing.
const std::wstring marker_name = L"browser-context-registration.json";
const std::wstring manifest_name = L"com.velmorantix.browser_context.json";

class RegistrationSwitches : public HostFixture {
 protected:
  HostKeysGuard keys;

  std::wstring manifest_file() const { return app_dir() + L"\\" + manifest_name; }
  std::wstring marker_file() const { return app_dir() + L"\\" + marker_name; }
  static std::string host_executable() { return narrow(program_directory() + L"\\browser-context-host.exe"); }

  void install() {
    write_app_file(marker_name, marker_json(release_host));
    write_app_file(manifest_name, manifest_json(release_host));
  }

  // Runs one switch; the host must end and print nothing.
  std::optional<DWORD> run_switch(const wchar_t* name) {
    const auto outcome = run_host({name});
    EXPECT_TRUE(outcome.exit_code.has_value()) << "the host did not end";
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    // The optional is handed back so callers can compare it with 0u or 1u; a host that never ends
    // gives an empty optional, which matches neither, so the caller's check fails too.
    return outcome.exit_code;
  }
};

TEST_F(RegistrationSwitches, RepairThenRemove) {
  install();
  const std::wstring manifest_path = manifest_file();
  // Two rounds show repair can be repeated: the second run starts from already repaired state and
  // must still exit 0 and leave the same manifest and key values.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(run_switch(L"--repair-registration"), 0u);
    // Repair rewrites the manifest so that it names host_executable(), so after repair the file no
    // longer holds what install() wrote.
    EXPECT_EQ(read_file(manifest_path), rendered_manifest(release_host, host_executable()));
    EXPECT_EQ(default_string(chrome_release), manifest_path);
    EXPECT_EQ(default_string(edge_release), manifest_path);
  }
  // In the second round the marker and manifest are already gone, and removal must still exit 0
  // rather than fail on missing files.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(run_switch(L"--remove-registration"), 0u);
    EXPECT_FALSE(key_exists(chrome_release));
    EXPECT_FALSE(key_exists(edge_release));
    EXPECT_FALSE(file_exists(manifest_path));
    EXPECT_FALSE(file_exists(marker_file()));
  }
}

TEST_F(RegistrationSwitches, ForeignChromeKeyFailsRepairAndChangesNothing) {
  install();
  set_default_string(chrome_release, L"C:\\Other\\manifest.json");
  EXPECT_EQ(run_switch(L"--repair-registration"), 1u);
  // The manifest is unchanged and, at 65, the Edge key was never created, so the foreign Chrome
  // key is detected before anything is written.
  EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
  EXPECT_EQ(default_string(chrome_release), L"C:\\Other\\manifest.json");
  EXPECT_FALSE(key_exists(edge_release));
}

TEST_F(RegistrationSwitches, WithoutAMarkerBothSwitchesSucceedAndChangeNothing) {
  write_app_file(manifest_name, manifest_json(release_host));
  set_default_string(chrome_release, manifest_file());
  EXPECT_EQ(run_switch(L"--repair-registration"), 0u);
  EXPECT_EQ(run_switch(L"--remove-registration"), 0u);
  EXPECT_EQ(read_file(manifest_file()), manifest_json(release_host));
  EXPECT_EQ(default_string(chrome_release), manifest_file());
}

TEST_F(RegistrationSwitches, ManifestHeldOpenFailsRemoveUntilReleased) {
  install();
  set_default_string(chrome_release, manifest_file());
  set_default_string(edge_release, manifest_file());
  {
    // The share mode leaves out FILE_SHARE_DELETE, so the host cannot delete the manifest while
    // this handle is open.
    win::UniqueHandle held(::CreateFileW(manifest_file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(run_switch(L"--remove-registration"), 1u);
    // The keys are already gone and the marker is kept even though this run exits 1, which lets
    // the run at 90 finish the removal.
    EXPECT_FALSE(key_exists(chrome_release));
    EXPECT_FALSE(key_exists(edge_release));
    EXPECT_TRUE(file_exists(marker_file()));
  }
  // The handle closed at the end of the block above, so this removal deletes both files and exits
  // 0.
  EXPECT_EQ(run_switch(L"--remove-registration"), 0u);
  EXPECT_FALSE(file_exists(manifest_file()));
  EXPECT_FALSE(file_exists(marker_file()));
}

// A plain test rather than the fixture, because it runs the host against its own APPDATA folder
// instead of app_dir().
TEST(RegistrationSwitchesWithBlanks, AppDataPathWithBlanksReachesTheRegistryWhole) {
  HostKeysGuard keys;
  ScopedAppDataFolder folder;  // its path holds blanks
  write_file(folder.app_dir() + L"\\" + marker_name, marker_json(release_host));
  write_file(folder.app_dir() + L"\\" + manifest_name, manifest_json(release_host));
  ChildOptions options;
  options.program = program_directory() + L"\\browser-context-host.exe";
  options.arguments = {L"--repair-registration"};
  // The host finds its app folder through APPDATA, so overriding it points the host at the folder
  // whose path holds blanks.
  options.environment[L"APPDATA"] = folder.appdata();
  options.close_stdin_at_start = true;
  ChildProcess child(options);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait(wait_limit), 0u);
  const std::wstring manifest_path = folder.app_dir() + L"\\" + manifest_name;
  // Confirms the premise: without a blank in the path this test could not show that the path
  // reaches the registry whole.
  ASSERT_NE(manifest_path.find(L' '), std::wstring::npos);
  EXPECT_EQ(default_string(chrome_release), manifest_path);
  EXPECT_EQ(default_string(edge_release), manifest_path);
}

}  // namespace
}  // namespace host::test
