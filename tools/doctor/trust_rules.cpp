/*
 * Applies the host's trust rules to facts already gathered, doing no file access itself. Each
 * fault function checks its rules in a fixed order and returns the first one broken as text for a
 * support engineer, or nothing when all pass.
 */
#include "doctor/trust_rules.h"

namespace host::doctor {

std::optional<std::string_view> local_pipe_name(std::string_view endpoint) {
  if (!win::is_local_pipe_endpoint(endpoint)) return std::nullopt;
  // Only called once the endpoint passed the product's rule, so the prefix is known to be there.
  return endpoint.substr(LOCAL_PIPE_PREFIX.size());
}

std::optional<std::string> manifest_file_fault(const FileFacts& file) {
  // Checked before exists because a read error leaves exists false; otherwise it would show as a
  // missing file.
  if (file.error) return "its security facts could not be read (Windows error " + std::to_string(*file.error) + ")";
  if (!file.exists) return "it does not exist";
  if (file.is_directory) return "it is a folder, not a file";
  // A fact that could not be found out is not taken as good.
  if (!file.reparse_point) return "whether it is a link could not be determined";
  if (*file.reparse_point) return "it is a symbolic link or another reparse point";
  if (!file.links) return "its hard-link count could not be determined";
  if (*file.links != 1) return "it has " + std::to_string(*file.links) + " hard links (one expected)";
  // Compares with false, so an access list that could not be judged (empty) passes here.
  if (file.owner_only == false) return "its access list lets others than the current user in";
  return std::nullopt;
}

std::optional<std::string> manifest_folder_fault(const FileFacts& folder) {
  if (folder.error) return "its facts could not be read (Windows error " + std::to_string(*folder.error) + ")";
  if (!folder.exists) return "it does not exist";
  // The folder rules stop at links: a folder's hard-link count and access list are not judged.
  if (!folder.reparse_point) return "whether it is a link could not be determined";
  if (*folder.reparse_point) return "it is a symbolic link, junction or another reparse point";
  return std::nullopt;
}

}  // namespace host::doctor
