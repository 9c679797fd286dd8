/*
 * Input and output helpers for the simulator. Log lines go to standard output under one
 * process-wide mutex, while complaints go unlocked to standard error. Pipe reads, writes and
 * connects each go through transfer, which starts an overlapped call and blocks until it finishes.
 * random_hex turns system random bytes into lowercase hex.
 */
#include "sim_io.h"

#include <bcrypt.h>

#include <mutex>
#include <vector>

#include "windows/unique_resource.h"

namespace sim {
namespace {

// A function-local static, so the mutex exists before first use by any thread, including the flood
// reader thread.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

// Gives up silently on a failed or zero-byte write; logging never reports errors.
void write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) || wrote == 0) return;
    bytes.remove_prefix(wrote);
  }
}

// Starts one transfer with its own event and OVERLAPPED and waits for it.
template <class Start>
Transfer transfer(HANDLE pipe, Start start) {
  // Each call makes its own manual-reset event and OVERLAPPED, so a reader thread and a writer
  // thread on the same pipe never share one.
  const host::win::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return {0, ::GetLastError()};
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD count = 0;
  // The call finished at once, and count already holds the result.
  if (start(&count, &overlapped)) return {count, 0};
  const DWORD code = ::GetLastError();
  if (code != ERROR_IO_PENDING) return {0, code};
  // TRUE blocks until the pending operation completes.
  if (!::GetOverlappedResult(pipe, &overlapped, &count, TRUE)) return {0, ::GetLastError()};
  return {count, 0};
}

}  // namespace

void log_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // The newline is appended before locking, so each line is one write and lines from two threads
  // never interleave.
  std::lock_guard lock(log_lock());
  write_handle(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void complain(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  write_handle(::GetStdHandle(STD_ERROR_HANDLE), text);
}

Transfer read_some(HANDLE pipe, char* buffer, DWORD size) {
  return transfer(
      pipe, [&](DWORD* count, OVERLAPPED* overlapped) { return ::ReadFile(pipe, buffer, size, count, overlapped); });
}

DWORD write_all(HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    const Transfer done = transfer(pipe, [&](DWORD* count, OVERLAPPED* overlapped) {
      return ::WriteFile(pipe, bytes.data(), DWORD(bytes.size()), count, overlapped);
    });
    if (done.error != 0) return done.error;
    // A write that moves zero bytes would loop forever, so it becomes ERROR_NO_DATA.
    if (done.count == 0) return ERROR_NO_DATA;
    bytes.remove_prefix(done.count);
  }
  return 0;
}

DWORD accept_client(HANDLE pipe) {
  const Transfer done = transfer(pipe, [&](DWORD*, OVERLAPPED* overlapped) {
    if (::ConnectNamedPipe(pipe, overlapped)) return TRUE;
    // The client was quicker than this call: it is connected already.
    if (::GetLastError() == ERROR_PIPE_CONNECTED) return TRUE;
    return FALSE;
  });
  // A client that was already connected also yields 0, because the lambda reports success.
  return done.error;
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // On failure it returns an empty string, which run treats as a set-up failure.
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // Each byte becomes two digits, high nibble first, so 8 bytes give 16 characters; for example
    // 0xA3 gives "a3".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace sim
