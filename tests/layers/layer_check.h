// The layer check: every #include of a source tree against the table in its
// src/LAYERS.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host::test {

// Each include that breaks the table, as "path:line: what", the path
// relative to `root`; a table that cannot be read, or a folder under src/
// that it does not list, is a break too. Empty when the tree keeps it.
std::vector<std::string> layer_violations(const std::filesystem::path& root);

}  // namespace host::test
