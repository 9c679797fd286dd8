// The rules by which the host decides whether to trust what it finds: the
// pipe path the application publishes and the manifest file and its folder.
// The doctor applies exactly these, so that it never calls good what the
// host will refuse: the endpoint through the product's own rule, the file
// facts as the host's private-file code judges them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "windows/pipe_endpoint.h"

namespace host::doctor {

using win::LOCAL_PIPE_PREFIX;

// The pipe's name after the local pipe prefix when `endpoint` is a pipe
// path the host will open: the product's own rule, is_local_pipe_endpoint.
// Nothing for every other text (a file path, a remote pipe, "\\?\").
std::optional<std::string_view> local_pipe_name(std::string_view endpoint);

// What the file system says about one file or folder, as far as it could be
// found out. Unknown facts stay empty and are reported as such.
struct FileFacts {
  bool exists = false;
  bool is_directory = false;
  std::optional<bool> reparse_point;    // a symbolic link, junction or other reparse point
  std::optional<std::uint32_t> links;   // hard links to a file
  std::optional<std::uint64_t> size;    // in bytes
  std::optional<bool> owner_only;       // the DACL grants access to the current user (and the system) alone
  std::string owner_only_unknown;       // why owner_only is not known, when it is not
  std::optional<std::uint32_t> error;   // the Windows error that kept the facts from being read
};

// The manifest file passes when it is there, not a reparse point, has one
// link and an owner-only access list; its folder when it is not a reparse
// point. The first rule broken, in words for a support engineer, or nothing.
// An access list that could not be judged breaks no rule here: the caller
// reports it as unknown.
std::optional<std::string> manifest_file_fault(const FileFacts& file);
std::optional<std::string> manifest_folder_fault(const FileFacts& folder);

}  // namespace host::doctor
