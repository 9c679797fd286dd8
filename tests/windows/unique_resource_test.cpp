#include "windows/unique_resource.h"

#include <gtest/gtest.h>

namespace host::win {
namespace {

// Code reads GetLastError() after owners have let go of their resources, so
// a release must leave the value as it found it, also when the release
// itself fails (a handle the system does not know sets 6).
TEST(UniqueResource, ReleaseKeepsTheThreadsLastError) {
  {
    UniqueHandle bogus(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1234)));
    ::SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  ::SetLastError(ERROR_ACCESS_DENIED);
  event.reset(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5678)));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  event.reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(event);
}

TEST(UniqueResource, MovesHandOverWithoutReleasing) {
  UniqueHandle first(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE raw = first.get();
  UniqueHandle second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), raw);
  EXPECT_TRUE(::SetEvent(raw)) << "the handle was closed by the move";
  UniqueHandle third;
  third = std::move(second);
  EXPECT_EQ(third.get(), raw);
  EXPECT_TRUE(::SetEvent(raw)) << "the handle was closed by the move assignment";
  EXPECT_EQ(third.release(), raw);
  EXPECT_TRUE(::CloseHandle(raw));
}

}  // namespace
}  // namespace host::win
