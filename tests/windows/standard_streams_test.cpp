/*
 * Checks the Windows standard-stream channels over real anonymous pipes and through a read seam
 * that stands in for ReadFile. On input, bytes pass through unchanged, and a closed writer, a
 * broken pipe or a missing handle all read as a 0-byte end. Any other read error stays an OS
 * error, and a failed buffer allocation at open reports OutOfMemory. On output, frames are written
 * as binary, and a write after the reader has gone fails with an OS code.
 */
#include "windows/standard_streams.h"

#include <gtest/gtest.h>

#include "protocol/framing.h"
#include "support/allocation_counter.h"
#include "support/memory_channel.h"
#include "windows/unique_resource.h"

namespace host::win {
namespace {

// Owns both ends of a pipe. Resetting one end closes it, so the test can play the other side
// leaving; a null attribute pointer makes the ends non-inheritable.
struct AnonymousPipe {
  UniqueHandle read_end, write_end;
  AnonymousPipe() {
    HANDLE r = nullptr, w = nullptr;
    EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
    read_end.reset(r);
    write_end.reset(w);
  }
};

TEST(StandardInput, FramesThenTheWriterClosingIsTheEnd) {
  AnonymousPipe pipe;
  // The trailing CR LF, Ctrl-Z and NUL are bytes that text-mode handling treats specially, so
  // equality below shows none were translated.
  const std::string bytes = test::frame_bytes("[1]") + std::string("\r\n\x1A\0", 4);
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(pipe.write_end.get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr));
  // The writer closes before any read, so after the buffered bytes the next read must report the
  // end.
  pipe.write_end.reset();

  StandardInputChannel in(pipe.read_end.get());
  char buffer[64];
  // The written bytes fit in the 64-byte buffer and are already in the pipe, so one read is
  // expected to return them all.
  auto got = in.read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), bytes) << "standard input must pass every byte unchanged";
  // Wine reports the closed writer as a 0-byte read, Windows as a broken
  // pipe; the seam test below covers the second.
  EXPECT_EQ(in.read(buffer).value(), 0u);
}

BOOL WINAPI read_fails_with_broken_pipe(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
  *got = 0;
  ::SetLastError(ERROR_BROKEN_PIPE);
  return FALSE;
}

BOOL WINAPI read_fails_with_access_denied(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
  *got = 0;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(StandardInput, BrokenPipeIsTheEndThroughSeamAsWindowsReportsIt) {
  // The handle value is never read from, because the seam replaces the read.
  StandardInputChannel in(reinterpret_cast<HANDLE>(0x1234), {read_fails_with_broken_pipe});
  char buffer[8];
  EXPECT_EQ(in.read(buffer).value(), 0u);
  // A stream that ends at once turns into a framing error, UnexpectedEof, rather than an OS error.
  auto frame = read_frame(in);
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().is(ErrorKind::UnexpectedEof, msg::fill_whole_buffer));
}

TEST(StandardInput, OtherReadErrorsStayErrors) {
  StandardInputChannel in(reinterpret_cast<HANDLE>(0x1234), {read_fails_with_access_denied});
  char buffer[8];
  auto got = in.read(buffer);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_os(ERROR_ACCESS_DENIED));
}

TEST(StandardInput, MissingHandleIsTheEnd) {
  for (HANDLE missing : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
    StandardInputChannel in(missing);
    char buffer[8];
    EXPECT_EQ(in.read(buffer).value(), 0u);
  }
}

TEST(StandardInput, NoMemoryForItsBufferIsTheOutOfMemoryErrorNotATermination) {
  // The relay opens standard input with a 64 KiB buffer; a heap that cannot
  // give it must make a set-up failure, answered with the error reply.
  HostResult<std::shared_ptr<ByteReader>> opened = std::shared_ptr<ByteReader>();
  {
    // The 1024-byte limit holds only inside this scope, below the 64 KiB buffer; it ends before
    // the assertions so their allocations are unaffected.
    test::AllocationLimit limit(1024);
    opened = win::open_standard_input();
  }
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::OutOfMemory);
  // With the memory there, the same call succeeds.
  EXPECT_TRUE(win::open_standard_input());
}

TEST(StandardOutput, WritesBinaryAndReportsAGoneReader) {
  AnonymousPipe pipe;
  StandardOutputChannel out(pipe.write_end.get());
  // The CR LF inside the string leaves as the JSON escapes, and the exact comparison shows the
  // pipe got binary output.
  ASSERT_TRUE(write_frame(out, json::JsonValue("a\r\nb")));
  char buffer[64];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(pipe.read_end.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), test::frame_bytes("\"a\\r\\nb\""));

  // Closing the read end makes the next write fail instead of block.
  pipe.read_end.reset();
  auto failed = write_frame(out, json::JsonValue("x"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().os_code().has_value()) << "a write to a closed reader must fail with an OS error";
}

}  // namespace
}  // namespace host::win
