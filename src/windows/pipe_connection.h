// The client end of the desktop application's named pipe: overlapped reads
// and writes that two threads may run at once, and a shutdown that any
// thread may call to end what the others have outstanding.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/byte_channel.h"
#include "windows/process_user.h"
#include "windows/unique_resource.h"

namespace host::win {

// The system calls a connection makes. Production code always gets the real
// ones; tests replace single entries to count calls, to check the arguments,
// or to inject a result that Wine cannot produce (an event that cannot be
// created, a buffer longer than 4 GiB). A replacement may also throw: that is
// how tests reach the "state unavailable" mark, which only an exception
// leaving a locked section sets. Replacements of cancel_io_ex and
// disconnect_named_pipe must not throw (shutdown is noexcept). The user
// checks are replaceable as a whole: under Wine every process runs as the
// same user, so a server of another user exists only through them.
struct PipeCalls {
  std::function<HANDLE(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)> create_file =
      ::CreateFileW;
  std::function<DWORD(HANDLE)> get_file_type = ::GetFileType;
  std::function<HostResult<UserSid>(HANDLE)> server_user = pipe_server_user;
  std::function<HostResult<UserSid>()> own_user = current_user;
  std::function<HANDLE(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)> create_event = ::CreateEventW;
  std::function<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> read_file = ::ReadFile;
  std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> write_file = ::WriteFile;
  std::function<BOOL(HANDLE, LPOVERLAPPED, LPDWORD, BOOL)> get_overlapped_result = ::GetOverlappedResult;
  std::function<BOOL(HANDLE, LPOVERLAPPED)> cancel_io_ex = ::CancelIoEx;
  std::function<BOOL(HANDLE)> disconnect_named_pipe = ::DisconnectNamedPipe;
};

// Shared between the relay's two threads through std::shared_ptr: its
// atomic use count is the holder count, and the last holder to let go closes
// the pipe handle. Shutdown never closes it, so a thread still inside a
// transfer always waits on a valid handle.
class PipeConnection final : public host::Connection {
 public:
  // Opens endpoint (UTF-8) for reading and writing with overlapped I/O and
  // no sharing, as a client the server may identify but never impersonate.
  // Before the open, an endpoint that is not a local pipe name
  // (is_local_pipe_endpoint) is refused: PermissionDenied "Unsafe pipe
  // endpoint", nothing opened. After it, the handle must be a pipe ("Unsafe
  // pipe endpoint" again) whose server process runs as the current user
  // (PermissionDenied "Pipe server runs as another user"; a server whose
  // user cannot be found out is the system's error). Nothing has been
  // written to the pipe when any of these fail. The open itself fails at
  // once with the system's error code: a missing pipe (2) and a pipe whose
  // instances are all busy (231) are neither waited for nor retried.
  static HostResult<std::shared_ptr<PipeConnection>> open(std::string_view endpoint, const PipeCalls& calls = {});

  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // One system call's worth: up to min(size, 0xFFFFFFFF) bytes, possibly
  // fewer. A size of 0 returns 0 without touching anything. After shutdown
  // the result is NotConnected "Pipe closed"; once the lock is marked
  // unavailable, Other "Pipe state unavailable". System errors (995 for a
  // transfer cancelled by shutdown, 109 / 232 once the application closed
  // its end) come back with their code unchanged and do not close the
  // connection.
  HostResult<std::size_t> read(std::span<char> buffer) override;
  HostResult<std::size_t> write(std::span<const char> bytes) override;

  // The first call cancels every transfer outstanding on the handle, from
  // any thread, and disconnects the pipe; later calls, and any call once the
  // lock is marked unavailable, do nothing.
  void shutdown() noexcept override;

 private:
  class LockedSection;
  enum class Refusal { None, Closed, Poisoned };

  PipeConnection(UniqueHandle handle, const PipeCalls& calls) : handle_(std::move(handle)), calls_(calls) {}

  // The algorithm shared by read and write; start issues the ReadFile or
  // WriteFile call with the per-call count and OVERLAPPED.
  template <class Start>
  HostResult<std::size_t> transfer(Start start);

  // Set once at open and never changed, so waits read it without the lock.
  const UniqueHandle handle_;
  const PipeCalls calls_;

  // Not reentrant (exclusive mode only). Guards closed_ and poisoned_; held
  // only to check them and start a transfer, or for the whole of shutdown,
  // never while waiting. A slim lock rather than std::mutex: it holds no
  // kernel object and needs no release, so a connection leaves nothing
  // behind however contended its lock was.
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool closed_ = false;
  // Set when an exception leaves a locked section; never cleared.
  bool poisoned_ = false;
};

}  // namespace host::win
