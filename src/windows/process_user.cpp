/*
 * Finds which user a process runs as by reading the TokenUser record of its token and copying out
 * the SID bytes, bounded by that record. current_user applies this to the calling process;
 * pipe_server_user first asks the pipe for its server's process id and opens that process for
 * limited query.
 */
#include "windows/process_user.h"

#include "windows/unique_resource.h"

namespace host::win {

HostResult<UserSid> process_user(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::unexpected(HostError::os(::GetLastError()));
  const UniqueHandle token(raw_token);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  return out_of_memory_as_error([&]() -> HostResult<UserSid> {
    std::vector<unsigned char> record(size);
    if (!::GetTokenInformation(token.get(), TokenUser, record.data(), size, &size)) {
      return std::unexpected(HostError::os(::GetLastError()));
    }
    // Ensures User.Sid is read from inside the record.
    if (record.size() < sizeof(TOKEN_USER)) return std::unexpected(HostError::os(ERROR_INSUFFICIENT_BUFFER));
    // A SID is 8 bytes and then 4 for each sub-authority; its length is read
    // from its own header, within the record the system filled.
    const auto* sid = static_cast<const unsigned char*>(reinterpret_cast<const TOKEN_USER*>(record.data())->User.Sid);
    const auto* end = record.data() + record.size();
    if (sid < record.data() || end - sid < 8) return std::unexpected(HostError::os(ERROR_INVALID_SID));
    // sid[1] is the sub-authority count: with 5 sub-authorities the SID is 8 + 4 * 5 = 28 bytes.
    const std::size_t length = 8 + 4 * static_cast<std::size_t>(sid[1]);
    if (static_cast<std::size_t>(end - sid) < length) return std::unexpected(HostError::os(ERROR_INVALID_SID));
    return UserSid(sid, sid + length);
  });
}

HostResult<UserSid> current_user() { return process_user(::GetCurrentProcess()); }

HostResult<UserSid> pipe_server_user(HANDLE pipe) {
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server)) return std::unexpected(HostError::os(::GetLastError()));
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  if (!process) return std::unexpected(HostError::os(::GetLastError()));
  return process_user(process.get());
}

}  // namespace host::win
