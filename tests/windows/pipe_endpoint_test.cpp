// The endpoint texts the host opens as the application's pipe, and the ones
// it refuses without opening anything.
#include "windows/pipe_endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace host::win {
namespace {

TEST(PipeEndpoint, OnlyNamesInTheLocalPipeNamespaceAreAccepted) {
  using namespace std::string_literals;
  struct Case {
    std::string endpoint;
    bool accepted;
  } cases[] = {
      {"\\\\.\\pipe\\velmorantix-browser-context-1a2b", true},
      {"\\\\.\\PIPE\\Velmorantix", true},  // the system matches the namespace without case
      {"\\\\.\\pipe\\a", true},
      {"\\\\.\\pipe\\app\\session.1\\x y", true},  // backslashes belong to pipe names
      {"\\\\.\\pipe\\\xC3\xA9\xE2\x82\xAC", true},
      {"\\\\.\\pipe\\...x", true},
      // A network path: opening it alone connects to that host.
      {"\\\\host\\pipe\\app", false},
      {"\\\\?\\pipe\\app", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"\\\\.\\pipeline\\app", false},
      // A file or a device.
      {"C:\\Users\\u\\AppData\\Roaming\\victim.txt", false},
      {"victim.txt", false},
      {"CON", false},
      {"//./pipe/app", false},
      // The namespace alone, or a name the path rules would fold away.
      {"\\\\.\\pipe\\", false},
      {"\\\\.\\pipe", false},
      {"", false},
      {"\\\\.\\pipe\\..\\UNC\\host\\share\\file", false},
      {"\\\\.\\pipe\\..\\C:\\victim.txt", false},
      {"\\\\.\\pipe\\a\\..\\..\\C:\\x", false},
      {"\\\\.\\pipe\\.", false},
      {"\\\\.\\pipe\\. .\\x", false},
      {"\\\\.\\pipe\\a\\\\b", false},
      {"\\\\.\\pipe\\a\\", false},
      {"\\\\.\\pipe\\a/../../C:/x", false},
      {"\\\\.\\pipe\\a\0b"s, false},
      {"\\\\.\\pipe\\app\0"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_pipe_endpoint(c.endpoint), c.accepted) << c.endpoint;
  }
}

}  // namespace
}  // namespace host::win
