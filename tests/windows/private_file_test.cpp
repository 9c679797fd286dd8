// Files only the current user may open, put in place by one rename. Wine
// stores no file DACLs and ignores the security given at creation, and it
// cannot make reparse points: those are observed, or provoked, through the
// step that makes the one system call concerned, and the test names say so.
// Hard links are real under Wine and are tested for real.
#include "windows/private_file.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/registration_fixture.h"
#include "windows/unique_resource.h"

namespace host::win {
namespace {

using test::names_in;
using test::narrow;
using test::read_file;
using test::ScopedAppDataFolder;

// Asks the token for TokenUser twice: the first call, with no buffer, only fills size, and the
// second fills a record of that size; the SID inside is then copied out by its own length.
std::vector<unsigned char> current_user_sid() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> record(size);
  EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, record.data(), size, &size));
  PSID sid = reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  // The copy is needed because sid points into record, which is freed on return; the returned
  // vector holds the whole SID on its own.
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

// Reads the token afresh on every call; a null SID compares false without reaching EqualSid.
bool is_current_user(PSID sid) {
  auto user = current_user_sid();
  return sid != nullptr && ::EqualSid(sid, user.data());
}

// Exactly one rule: access allowed, no flags, GENERIC_ALL, the current user.
void expect_single_user_rule(const ACL* acl) {
  // ASSERT_* in a void helper only returns from the helper, so the later checks never touch a null
  // or wrong ACL.
  ASSERT_NE(acl, nullptr);
  // A second rule of any kind, allow or deny, fails here before the one rule is examined.
  ASSERT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  // GetAce takes a non-const ACL though it only reads it, hence the cast.
  ASSERT_TRUE(::GetAce(const_cast<ACL*>(acl), 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Header.AceFlags, 0);
  EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
  // The ACE's SID is stored in place starting at SidStart, so that field's address is the SID
  // itself.
  EXPECT_TRUE(is_current_user(const_cast<DWORD*>(&allowed->SidStart)));
}

// The whole private descriptor: owned by the current user, a protected DACL
// with the one rule, no group, no SACL.
void expect_private_descriptor(PSECURITY_DESCRIPTOR descriptor) {
  // Protected means the DACL takes no inherited rules from the folder; no SACL means no audit
  // rules are set.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_FALSE(control & SE_SACL_PRESENT);
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  ASSERT_TRUE(::GetSecurityDescriptorGroup(descriptor, &group, &defaulted));
  EXPECT_TRUE(is_current_user(owner));
  // A null group means the descriptor names no group at all.
  EXPECT_EQ(group, nullptr);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  expect_single_user_rule(dacl);
}

// Builds a descriptor from SDDL for a seam to return; if the conversion fails, the descriptor
// stays empty and the EXPECT reports it.
UniqueHlocal<PSECURITY_DESCRIPTOR> descriptor_from(const wchar_t* sddl) {
  UniqueHlocal<PSECURITY_DESCRIPTOR> descriptor;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor.put(), nullptr));
  return descriptor;
}

constexpr std::wstring_view target_name = L"manifest.json";

// Members initialize in declaration order, so dir is read from scoped before dir_utf8 and target
// are built from it.
struct Folder {
  ScopedAppDataFolder scoped;
  std::wstring dir = scoped.app_dir();
  std::string dir_utf8 = narrow(dir);
  std::wstring target = dir + L"\\" + std::wstring(target_name);
  // The folder and the file name go in separately, both as UTF-8; calls defaults to a
  // default-constructed PrivateFileCalls.
  HostResult<void> replace(std::string_view bytes, const PrivateFileCalls& calls = {}) {
    return replace_private_file(dir_utf8, narrow(target_name), bytes, calls);
  }
};

// Both the kind and the fixed message must match, so a PermissionDenied for another reason still
// fails.
void expect_unsafe(const HostResult<void>& result) {
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::PermissionDenied, msg::unsafe_private_file)) << result.error().message();
}

TEST(PrivateSecurityDescriptor, SddlNamesTheOwnerAndHoldsOnlyTheRuleForTheSid) {
  // O: names the owner, D:P marks the DACL protected, and (A;;GA;;;sid) is one allow rule with no
  // flags, granting GENERIC_ALL to that SID.
  EXPECT_EQ(private_sddl("S-1-5-21-1-2-3-1001"), "O:S-1-5-21-1-2-3-1001D:P(A;;GA;;;S-1-5-21-1-2-3-1001)");
}

TEST(PrivateSecurityDescriptor, OwnedByTheCurrentUserWithAProtectedDaclOfOneRule) {
  auto descriptor = private_security_descriptor();
  ASSERT_TRUE(descriptor) << descriptor.error().message();
  expect_private_descriptor(descriptor->get());
}

TEST(ReplacePrivateFile, CreatesAndReplacesWithTheWholeContentsLeavingNothingBeside) {
  Folder folder;
  // 3 MiB plus 7 bytes; the pattern i*31 wraps through every byte value, for example i=9 gives
  // 279, stored as 23, so a chunk written at the wrong offset shows up as a mismatch.
  std::string large(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
  // New file, then longer, shorter and empty contents over an existing one.
  for (const std::string& bytes : {std::string("first"), large, std::string("x"), std::string()}) {
    const auto replaced = folder.replace(bytes);
    ASSERT_TRUE(replaced) << bytes.size() << " " << replaced.error().message() << " " << replaced.error().os_code().value_or(0);
    EXPECT_EQ(read_file(folder.target), bytes) << bytes.size();
    // Only the target name remains, so no temporary file is left behind after each replace.
    EXPECT_EQ(names_in(folder.dir), std::vector<std::wstring>{std::wstring(target_name)});
  }
}

TEST(ReplacePrivateFile, ANewFileBesideUnderThePrivateDescriptorSeenThroughTheCreateSeam) {
  // Wine keeps no creation descriptor, so it is looked at as it is handed
  // to the system.
  Folder folder;
  test::write_file(folder.target, "old contents that are longer");
  std::wstring new_name;
  PrivateFileCalls calls;
  // Opens with OPEN_EXISTING are lookups of existing objects; any other disposition is the new
  // file, whose arguments are checked here.
  calls.create_file = [&](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                          DWORD flags, HANDLE templ) {
    if (disposition != OPEN_EXISTING) {
      new_name = name;
      EXPECT_EQ(access, static_cast<DWORD>(GENERIC_WRITE | DELETE));
      EXPECT_EQ(share, 0u);
      EXPECT_EQ(disposition, static_cast<DWORD>(CREATE_NEW));
      EXPECT_EQ(flags, static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT));
      EXPECT_EQ(templ, nullptr);
      // 24 is sizeof(SECURITY_ATTRIBUTES) on a 64-bit build: a DWORD padded to 8 bytes, a pointer,
      // and a BOOL padded to 8 bytes.
      EXPECT_EQ(attributes->nLength, 24u);
      EXPECT_FALSE(attributes->bInheritHandle);
      expect_private_descriptor(attributes->lpSecurityDescriptor);
      // Nobody else can open it while it is written.
      const HANDLE file = ::CreateFileW(name, access, share, attributes, disposition, flags, templ);
      // Even asking for full sharing, the second open must fail, because the first was opened with
      // share 0.
      UniqueHandle other(::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
      EXPECT_FALSE(other);
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      // The real handle goes back so the replace carries on and the rest of the test checks its
      // result.
      return file;
    }
    return ::CreateFileW(name, access, share, attributes, disposition, flags, templ);
  };
  ASSERT_TRUE(folder.replace("new", calls));
  ASSERT_FALSE(new_name.empty());
  // The new file lies in the same folder as the target, which is where the rename onto the target
  // takes place.
  EXPECT_EQ(new_name.substr(0, folder.dir.size() + 1), folder.dir + L"\\") << "created in the same folder";
  EXPECT_NE(new_name, folder.target);
  EXPECT_EQ(read_file(folder.target), "new");
  // After the rename the temporary name no longer exists.
  EXPECT_FALSE(test::file_exists(new_name));
}

TEST(ReplacePrivateFile, AHardLinkAtTheNameIsRefusedAndTheOtherFileKeepsItsBytes) {
  Folder folder;
  // The other file lies outside the app folder, so names_in(folder.dir) sees only the link at the
  // target name.
  const std::wstring other = folder.scoped.appdata() + L"\\unrelated.txt";
  test::write_file(other, "somebody else's file");
  // The target becomes a second name of the other file, so its link count is 2.
  ASSERT_TRUE(::CreateHardLinkW(folder.target.c_str(), other.c_str(), nullptr)) << ::GetLastError();
  expect_unsafe(folder.replace("must not arrive"));
  EXPECT_EQ(read_file(other), "somebody else's file");
  EXPECT_EQ(read_file(folder.target), "somebody else's file");
  EXPECT_EQ(names_in(folder.dir), std::vector<std::wstring>{std::wstring(target_name)});
}

TEST(ReplacePrivateFile, AFolderOrFileThatIsAReparsePointIsRefusedThroughTheAttributesSeam) {
  // Wine cannot make a junction or a symbolic link; the attributes of the
  // object opened as itself report one instead.
  struct Case {
    const char* what;
    bool folder;  // else the file at the name
    bool query_fails;
  } cases[] = {
      {"folder is a junction", true, false},
      {"folder cannot be examined", true, true},
      {"file is a symbolic link", false, false},
      {"file cannot be examined", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    test::write_file(folder.target, "link target stays unwritten");
    int creates = 0;
    PrivateFileCalls calls;
    // Calls the real query first, then alters the answer only for the object whose directory bit
    // matches the case; the other object passes through untouched.
    calls.file_information = [&](HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
      const BOOL ok = ::GetFileInformationByHandle(handle, info);
      const bool is_folder = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (is_folder != c.folder) return ok;
      if (c.query_fails) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
      }
      // The reparse flag is added on top of the real attributes, as an actual link would report
      // them.
      info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      return ok;
    };
    calls.create_file = [&](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                            DWORD disposition, DWORD flags, HANDLE templ) {
      // Counts creations of a new file; the refusal must come before any of them.
      if (disposition != OPEN_EXISTING) ++creates;
      // Each look opens the object itself, never a link's target.
      EXPECT_TRUE(flags & FILE_FLAG_OPEN_REPARSE_POINT);
      return ::CreateFileW(name, access, share, attributes, disposition, flags, templ);
    };
    expect_unsafe(folder.replace("must not arrive", calls));
    EXPECT_EQ(creates, 0);
    EXPECT_EQ(read_file(folder.target), "link target stays unwritten");
    EXPECT_EQ(names_in(folder.dir), std::vector<std::wstring>{std::wstring(target_name)});
  }
}

TEST(ReplacePrivateFile, AFailureBeforeTheRenameLeavesTheOldFileAndRemovesTheNewOne) {
  // Reports zero bytes written together with ERROR_DISK_FULL.
  const auto disk_full = [](HANDLE, LPCVOID, DWORD, LPDWORD wrote, LPOVERLAPPED) {
    *wrote = 0;
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  struct Case {
    const char* what;
    std::function<void(PrivateFileCalls&)> inject;
    HostError error;
  } cases[] = {
      {"disk full", [&](PrivateFileCalls& calls) { calls.write_file = disk_full; }, HostError::os(ERROR_DISK_FULL)},
      {"write accepts nothing after three bytes",
       [](PrivateFileCalls& calls) {
         // Writes at most three bytes per call; once the file pointer is at 3 or beyond it reports
         // success with zero written. A 24-byte write therefore puts in 3 bytes, and the next call
         // returns TRUE with 0, which is a WriteZero error.
         calls.write_file = [](HANDLE f, LPCVOID d, DWORD n, LPDWORD w, LPOVERLAPPED o) {
           LARGE_INTEGER at{};
           ::SetFilePointerEx(f, at, &at, FILE_CURRENT);
           if (at.QuadPart >= 3) {
             *w = 0;
             return TRUE;
           }
           return ::WriteFile(f, d, n < 3 ? n : 3, w, o);
         };
       },
       HostError::fixed(ErrorKind::WriteZero, msg::write_whole_buffer)},
      {"flush fails",
       [](PrivateFileCalls& calls) {
         calls.flush_file_buffers = [](HANDLE) {
           ::SetLastError(ERROR_IO_DEVICE);
           return FALSE;
         };
       },
       HostError::os(ERROR_IO_DEVICE)},
      {"rename refused",
       [](PrivateFileCalls& calls) {
         // Only FileRenameInfo is refused; every other information class reaches the system, so
         // the remaining steps still run.
         calls.set_file_information = [](HANDLE f, FILE_INFO_BY_HANDLE_CLASS type, LPVOID info, DWORD size) {
           if (type == FileRenameInfo) {
             ::SetLastError(ERROR_ACCESS_DENIED);
             return FALSE;
           }
           return ::SetFileInformationByHandle(f, type, info, size);
         };
       },
       HostError::os(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    test::write_file(folder.target, "the old manifest");
    PrivateFileCalls calls;
    c.inject(calls);
    const auto result = folder.replace("the new manifest, longer", calls);
    ASSERT_FALSE(result);
    // Kind, OS code and message are compared one by one, since a HostError is built either from an
    // OS code or from a fixed kind and message.
    EXPECT_EQ(result.error().kind(), c.error.kind());
    EXPECT_EQ(result.error().os_code(), c.error.os_code());
    EXPECT_EQ(result.error().message(), c.error.message());
    EXPECT_EQ(read_file(folder.target), "the old manifest");
    // Besides the old file being intact, the new file made before the failure has been removed.
    EXPECT_EQ(names_in(folder.dir), std::vector<std::wstring>{std::wstring(target_name)});
  }
}

TEST(ReplacePrivateFile, ADescriptorWithoutAUsableDaclCreatesNothingThroughTheDescriptorSeam) {
  struct Case {
    const char* name;
    std::function<HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>>()> descriptor;
    bool invalid_acl;  // else an OS error
  };
  const Case cases[] = {
      {"no DACL", [] { return HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>>(descriptor_from(L"O:BA")); }, true},
      {"null DACL",
       [] {
         // Present but null, which would grant everyone everything.
         UniqueHlocal<PSECURITY_DESCRIPTOR> descriptor(::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
         // LPTR zeroes the block, and initializing it gives a descriptor with no DACL set yet.
         EXPECT_TRUE(::InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION));
         // Present TRUE with a null ACL pointer is the null DACL that the case describes.
         EXPECT_TRUE(::SetSecurityDescriptorDacl(descriptor.get(), TRUE, nullptr, FALSE));
         return HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>>(std::move(descriptor));
       },
       true},
      {"unreadable descriptor",
       [] {
         // Revision 0: the DACL query itself fails.
         return HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>>(
             UniqueHlocal<PSECURITY_DESCRIPTOR>(::LocalAlloc(LPTR, 64)));
       },
       false},
      {"no token", [] { return HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>>(std::unexpected(HostError::os(1337))); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    PrivateFileCalls calls;
    calls.descriptor = c.descriptor;
    const auto result = folder.replace("bytes", calls);
    ASSERT_FALSE(result);
    if (c.invalid_acl) {
      EXPECT_TRUE(result.error().is(ErrorKind::PermissionDenied, msg::invalid_private_acl)) << result.error().message();
    } else {
      EXPECT_TRUE(result.error().os_code().has_value()) << result.error().message();
    }
    // Not even the new file appears, so the descriptor is checked before anything is created.
    EXPECT_EQ(names_in(folder.dir), std::vector<std::wstring>{});
  }
}

TEST(ReplacePrivateFile, AMissingFolderIsTheSystemsErrorAndNothingIsCreated) {
  ScopedAppDataFolder scoped;
  const std::wstring missing = scoped.app_dir() + L"\\missing";
  // Uses the default calls, so the real system reports the missing folder.
  const auto result = replace_private_file(narrow(missing), "private.json", "bytes");
  ASSERT_FALSE(result);
  // Either of the two system codes is accepted for the missing folder.
  EXPECT_TRUE(result.error().is_os(ERROR_FILE_NOT_FOUND) || result.error().is_os(ERROR_PATH_NOT_FOUND))
      << result.error().message();
  // The missing folder is not created as a side effect.
  EXPECT_FALSE(test::file_exists(missing));
}

TEST(ReplacePrivateFile, NewFileNamesAlreadyTakenAreSteppedOver) {
  Folder folder;
  int taken = 0;
  PrivateFileCalls calls;
  calls.create_file = [&](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                          DWORD flags, HANDLE templ) {
    // The first three CREATE_NEW attempts report ERROR_FILE_EXISTS; the fourth reaches the system.
    if (disposition == CREATE_NEW && taken < 3) {
      ++taken;
      ::SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(name, access, share, attributes, disposition, flags, templ);
  };
  ASSERT_TRUE(folder.replace("contents", calls));
  // Exactly three names were refused, so the replace kept trying past each taken name.
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(read_file(folder.target), "contents");
}

TEST(PrivateFileRule, ReparsePointsAndFilesOfSeveralNamesAreUnsafe) {
  struct Case {
    DWORD attributes;
    DWORD links;
    bool safe;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 1, true},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 1, true},
      {FILE_ATTRIBUTE_NORMAL, 0, true},
      {FILE_ATTRIBUTE_NORMAL, 2, false},
      {FILE_ATTRIBUTE_NORMAL, 1000, false},
      {FILE_ATTRIBUTE_REPARSE_POINT, 1, false},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 1, false},
  };
  for (const auto& c : cases) {
    // Zeroed, so only the attribute and link-count fields set below can affect the answer.
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = c.attributes;
    info.nNumberOfLinks = c.links;
    // From these cases, a link count of 0 or 1 is safe and 2 or more is not, the reparse bit is
    // unsafe with or without the directory bit, and read-only or archive bits make no difference.
    EXPECT_EQ(private_file_information_safe(info), c.safe) << c.attributes << " " << c.links;
  }
}

}  // namespace
}  // namespace host::win
