// What the doctor asks the system, behind replaceable calls: the facts about
// a file, the list of pipe names, whether a pipe of a name exists. Each
// default is the real Windows call; tests replace the ones whose answer the
// test platform cannot give (a file's access list, a reparse point, the
// list of pipes). Nothing here opens a pipe instance or writes anything.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/trust_rules.h"
#include "windows/registry_value.h"

namespace host::doctor {

// Where the doctor reads the registry: each hive the browsers consult maps
// to a real hive and a prefix put in front of every sub-key. The defaults
// are the real hives with no prefix; tests point both at a private tree.
struct RegistryRoot {
  win::RegistryHive hive;
  std::string prefix;  // "" or ending in "\"
};
struct RegistryRoots {
  RegistryRoot user{win::RegistryHive::CurrentUser, ""};
  RegistryRoot machine{win::RegistryHive::LocalMachine, ""};
};

// Owner-only: every allow entry of the DACL is for `user` (a SID) or for
// the system itself; a null DACL is not. Nothing when the list cannot be
// walked.
std::optional<bool> acl_is_owner_only(const ACL* dacl, const void* user);

// The facts of the file or folder at `path`, the entry itself (a link is
// looked at, never followed).
FileFacts file_facts(std::string_view path);

// The names in the system's list of pipes (what follows "\\.\pipe\"), or
// nothing when the list cannot be had.
std::optional<std::vector<std::string>> list_pipe_names();

// Whether a pipe of the name exists, asked without taking an instance:
// true when one is free or all are busy, false when there is none, nothing
// when the answer is another error.
std::optional<bool> pipe_name_exists(std::string_view name);

struct DoctorSystem {
  std::function<FileFacts(std::string_view)> file_facts = doctor::file_facts;
  std::function<std::optional<std::vector<std::string>>()> list_pipes = list_pipe_names;
  std::function<std::optional<bool>(std::string_view)> pipe_exists = pipe_name_exists;
};

}  // namespace host::doctor
