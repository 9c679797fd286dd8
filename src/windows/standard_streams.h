// The process's standard input and output as byte channels, read and written
// with ReadFile / WriteFile on the handles from GetStdHandle: binary, never
// through the C runtime's text-mode streams.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>

#include "base/buffered_channel.h"

namespace host::win {

// The system call standard input makes; tests replace it to show what
// Wine does not do (the broken pipe that ends input on Windows).
struct StandardInputCalls {
  std::function<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> read_file = ::ReadFile;
};

// Standard input. The browser closing its end shows as a broken pipe on
// Windows and as a 0-byte read under Wine; a missing handle means there is
// nothing to read. All three are the end of the stream.
class StandardInputChannel final : public ByteReader {
 public:
  explicit StandardInputChannel(HANDLE handle, StandardInputCalls calls = {})
      : handle_(handle), calls_(std::move(calls)) {}
  HostResult<std::size_t> read(std::span<char> buffer) override;

 private:
  HANDLE handle_;
  StandardInputCalls calls_;
};

// Standard output, unbuffered.
class StandardOutputChannel final : public ByteWriter {
 public:
  explicit StandardOutputChannel(HANDLE handle) noexcept : handle_(handle) {}
  HostResult<std::size_t> write(std::span<const char> bytes) override;

 private:
  HANDLE handle_;
};

// Buffered standard input for the relay's worker, which owns it for the life
// of the process. Without memory for the buffer, the OutOfMemory error.
HostResult<std::shared_ptr<ByteReader>> open_standard_input();

// The process's buffered standard output and the lock its writer holds.
// Flushing hands the buffered bytes to WriteFile; it never waits for the
// reader (no FlushFileBuffers). Made on the first call, which throws
// std::bad_alloc when the memory for it is not there.
struct StandardOutput {
  std::mutex lock;
  ByteWriter& writer;
};
StandardOutput& standard_output();

}  // namespace host::win
