#include "app_link/app_data_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/wide_text.h"
#include "support/allocation_counter.h"
#include "support/temp_dir.h"
#include "windows/unique_resource.h"

namespace host {
namespace {

using test::TempDir;

// Sets APPDATA for the test's duration (nullptr unsets it) and restores it.
class ScopedAppData {
 public:
  explicit ScopedAppData(const wchar_t* value) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", buffer, 32768);
    if (n > 0) saved_ = std::wstring(buffer, n);
    ::SetEnvironmentVariableW(L"APPDATA", value);
  }
  ~ScopedAppData() { ::SetEnvironmentVariableW(L"APPDATA", saved_ ? saved_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> saved_;
};

TEST(AppDataDir, FromTheEnvironment) {
  struct Case {
    const wchar_t* appdata;
    const char* expected;
  };
  const Case cases[] = {
      {LR"(C:\Users\a b\AppData\Roaming)", R"(C:\Users\a b\AppData\Roaming\com.velmorantix.lab)"},
      {LR"(C:\Roaming\)", R"(C:\Roaming\com.velmorantix.lab)"},
      {L"", "com.velmorantix.lab"},
      {L"C:\\\u00E9t\u00E9", "C:\\\xC3\xA9t\xC3\xA9\\com.velmorantix.lab"},
  };
  for (const auto& c : cases) {
    ScopedAppData env(c.appdata);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, c.expected);
  }
  // Lengths around the 64 units that the variable is first asked for with,
  // and far beyond them.
  for (const std::size_t length : {63, 64, 65, 300}) {
    const std::wstring appdata = L"C:\\" + std::wstring(length - 3, L'r');
    ScopedAppData env(appdata.c_str());
    auto dir = app_data_dir();
    ASSERT_TRUE(dir) << length;
    EXPECT_EQ(*dir, "C:\\" + std::string(length - 3, 'r') + "\\com.velmorantix.lab") << length;
  }
}

TEST(AppDataDir, UnsetIsNoUserAppData) {
  ScopedAppData env(nullptr);
  auto dir = app_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().is(ErrorKind::NotFound, msg::no_user_app_data));
  auto endpoint = load_runtime_endpoint();
  ASSERT_FALSE(endpoint);
  EXPECT_TRUE(endpoint.error().is(ErrorKind::NotFound, msg::no_user_app_data));
}

TEST(LoadRuntimeEndpoint, ReadsTheFileInTheAppDataDir) {
  TempDir dir;
  ScopedAppData env(dir.path().c_str());
  auto missing = load_runtime_endpoint();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_os(ERROR_PATH_NOT_FOUND)) << "no folder yet";

  ::CreateDirectoryW((dir.path() + L"\\com.velmorantix.lab").c_str(), nullptr);
  dir.write(L"com.velmorantix.lab\\browser-context-runtime.json",
            R"({"nonce":"n0","extra":[[{}]],"endpoint":"\\\\.\\pipe\\x"})");
  auto endpoint = load_runtime_endpoint();
  ASSERT_TRUE(endpoint) << endpoint.error().message();
  EXPECT_EQ(endpoint->endpoint, R"(\\.\pipe\x)");
  EXPECT_EQ(endpoint->nonce, "n0");

  dir.write(L"com.velmorantix.lab\\browser-context-runtime.json", R"({"endpoint":"x"})");
  auto malformed = load_runtime_endpoint();
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), ErrorKind::Other);
}

TEST(LoadRuntimeEndpoint, RunningOutOfMemoryWhileDecodingIsTheOutOfMemoryError_ThroughAnAllocationLimit) {
  TempDir dir;
  ScopedAppData env(dir.path().c_str());
  ::CreateDirectoryW((dir.path() + L"\\com.velmorantix.lab").c_str(), nullptr);
  // The decoder keeps a byte for each bracket still open, in a buffer that
  // grows past the file's size: the limit lets the file be read, then
  // refuses that buffer, as a heap would for a file of gigabytes.
  const std::string file = R"({"endpoint":"x","nonce":"n","deep":)" + std::string(100'000, '[');
  dir.write(L"com.velmorantix.lab\\browser-context-runtime.json", file);
  HostResult<RuntimeEndpoint> endpoint;
  {
    test::AllocationLimit limit(file.size() + 64);
    endpoint = load_runtime_endpoint();
  }
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(endpoint.error().kind(), ErrorKind::OutOfMemory) << endpoint.error().message();

  // Without the limit the same file is an ordinary decoding error.
  endpoint = load_runtime_endpoint();
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(endpoint.error().kind(), ErrorKind::Other);
}

}  // namespace
}  // namespace host
