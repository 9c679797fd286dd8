// A fresh folder under the temporary directory for one test, removed with
// the files written through it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::test {

// Each TempDir gets its own folder, named from the process id and a counter shared by all
// instances in the process, so two TempDirs in one test never share a folder.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"host-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter_++);
    ::CreateDirectoryW(path_.c_str(), nullptr);
  }
  // Only files written through write() are deleted, then the app data subfolder and the folder
  // itself; RemoveDirectoryW fails on a non-empty folder, so anything else created inside leaves
  // the folder behind.
  ~TempDir() {
    for (const auto& f : files_) ::DeleteFileW(f.c_str());
    ::RemoveDirectoryW((path_ + L"\\com.velmorantix.lab").c_str());
    ::RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }
  std::string utf8() const { return from_wide(reinterpret_cast<const char16_t*>(path_.c_str())); }
  // The path is recorded before the file is opened, so the destructor deletes it even if the write
  // fails; CREATE_ALWAYS truncates an existing file. Returns the full path in UTF-8.
  std::string write(const std::wstring& relative, std::string_view bytes) {
    const std::wstring full = path_ + L"\\" + relative;
    files_.push_back(full);
    win::UniqueHandle f(::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(f);
    DWORD wrote = 0;
    EXPECT_TRUE(::WriteFile(f.get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr));
    return from_wide(reinterpret_cast<const char16_t*>(full.c_str()));
  }

 private:
  static inline int counter_ = 0;
  std::wstring path_;
  std::vector<std::wstring> files_;
};

}  // namespace host::test
