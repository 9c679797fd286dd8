// Repair run by an executable whose own path is longer than the first buffer
// the host asks the system to fill. The build places this test program in a
// deep folder for that purpose: a program cannot be started from such a path
// with CreateProcessW under Wine (error 2 from 260 units on), so it is not a
// copy of the host started by a test but this program, started by CTest from
// the Linux side, that is the running executable here.
#include <gtest/gtest.h>

#include "registration/registration_command.h"
#include "support/registration_fixture.h"

namespace host::test {
namespace {

// The path as the system reports it into a buffer that holds any path.
std::wstring own_path() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, path.size());
  path.resize(n < path.size() ? n : 0);
  return path;
}

// A cut path in the manifest would name no program: the browsers could not
// start the host.
TEST(RepairFromADeepFolder, WritesTheWholeExecutablePath) {
  const std::wstring executable = own_path();
  // Longer than two of the host's buffers, so that it has to grow twice.
  ASSERT_GT(executable.size(), 2u * MAX_PATH) << "run from the deep folder the build makes; from here it shows nothing";

  HostKeysGuard keys;
  ScopedAppDataFolder folder;
  const std::wstring manifest = folder.app_dir() + L"\\" + widen(release_host) + L".json";
  write_file(folder.app_dir() + L"\\browser-context-registration.json", marker_json(release_host));
  write_file(manifest, manifest_json(release_host));
  RegistrationCalls calls;
  int tool_runs = 0;
  calls.run_reg_tool = [&](std::span<const std::string>, std::string_view) -> HostResult<void> {
    ++tool_runs;  // the keys are not the point here: left alone
    return {};
  };

  ASSERT_TRUE(registration_command(RegistrationAction::Repair, calls));
  EXPECT_EQ(read_file(manifest), rendered_manifest(release_host, narrow(executable)));
  EXPECT_EQ(tool_runs, 2);
}

}  // namespace
}  // namespace host::test
