/*
 * Reads a file whole with CreateFileW and ReadFile. The size reported after opening sizes one
 * buffer up front. Reading goes on until ReadFile returns 0 bytes, so a file that grew is still
 * read whole and one that shrank is cut to what was read.
 */
#include "windows/whole_file.h"

#include <cstring>
#include <exception>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::win {

HostResult<std::string> read_whole_file(std::string_view path) {
  const std::u16string wpath = to_wide(path);
  UniqueHandle file(::CreateFileW(wide(wpath), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!file) return std::unexpected(HostError::os(::GetLastError()));

  // A buffer of the reported size; a file that turns out longer is read on
  // through a small probe, so the usual case neither grows nor copies.
  std::string bytes;
  const auto resize = [&bytes](std::size_t n) {
    try {
      bytes.resize(n);
      return true;
    } catch (const std::exception&) {  // bad_alloc, length_error
      return false;
    }
  };
  LARGE_INTEGER size{};
  // If the size cannot be had or is 0, bytes stays empty and every read goes through the probe.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
      !resize(static_cast<std::size_t>(size.QuadPart))) {
    return std::unexpected(HostError::out_of_memory());
  }
  std::size_t filled = 0;
  char probe[4096];
  for (;;) {
    const bool into_buffer = filled < bytes.size();
    char* target = into_buffer ? bytes.data() + filled : probe;
    const std::size_t room = into_buffer ? bytes.size() - filled : sizeof probe;
    DWORD got = 0;
    // Each call is capped at 0x40000000 bytes so that the count fits a DWORD, and the loop reads
    // the rest.
    if (!::ReadFile(file.get(), target, room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room), &got, nullptr)) {
      return std::unexpected(HostError::os(::GetLastError()));
    }
    if (got == 0) break;
    if (!into_buffer) {
      // The buffer grows by exactly what the probe got, and the probe's bytes are copied in behind
      // those already filled.
      if (!resize(filled + got)) return std::unexpected(HostError::out_of_memory());
      std::memcpy(bytes.data() + filled, probe, got);
    }
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace host::win
