/*
 * Checks read_whole_file on a 300000-byte file that another handle holds open with full sharing,
 * on an empty file, and on missing targets. A missing file and a missing folder keep their
 * distinct OS codes. A missing file is also classed as NotFound.
 */
#include "windows/whole_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "windows/unique_resource.h"

namespace host::win {
namespace {

using test::TempDir;

TEST(ReadWholeFile, ReadsEveryByteWhileOthersHoldTheFile) {
  TempDir dir;
  std::string content;
  // char(i * 7) cycles through all 256 byte values, so any dropped or reordered byte changes the
  // result.
  for (int i = 0; i < 300000; ++i) content.push_back(char(i * 7));
  const std::string path = dir.write(L"data.bin", content);
  // The application may hold the file open for writing meanwhile.
  UniqueHandle holder(::CreateFileW((dir.path() + L"\\data.bin").c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  auto bytes = read_whole_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, content);

  // An empty file must yield an empty string, not an error.
  const std::string empty = dir.write(L"empty.bin", "");
  EXPECT_EQ(read_whole_file(empty).value(), "");
}

TEST(ReadWholeFile, MissingFileOrFolderIsTheOsError) {
  TempDir dir;
  auto missing = read_whole_file(dir.utf8() + "\\absent.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_os(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // A missing folder gives ERROR_PATH_NOT_FOUND, unlike the missing file's ERROR_FILE_NOT_FOUND
  // above.
  auto no_folder = read_whole_file(dir.utf8() + "\\absent\\x.json");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is_os(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace host::win
