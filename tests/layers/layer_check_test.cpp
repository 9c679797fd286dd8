// The layering of src/LAYERS holds on the source tree, and the check that
// says so finds what it is meant to find.
#include "layers/layer_check.h"

#include <gtest/gtest.h>

#include <fstream>

namespace host::test {
namespace {

namespace fs = std::filesystem;

TEST(Layers, EveryIncludeOfTheTreeKeepsTheTable) {
  const auto violations = layer_violations(HOST_SOURCE_DIR);
  for (const auto& violation : violations) ADD_FAILURE() << violation;
}

// A small tree with one break of each kind, so that a check that looked at
// nothing could not pass the test above.
TEST(Layers, EachKindOfBreakIsNamedWithItsFileAndLine) {
  const fs::path root = fs::temp_directory_path() / ("layer-check-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  const auto write = [&](const fs::path& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  };
  write("src/LAYERS", "low:\nhigh: low\ntools: low high win32\n");
  write("src/low/fine.h", "#pragma once\n#include <vector>\n#include \"low/other.h\"\n");
  write("src/low/upward.cpp", "#include \"low/fine.h\"\n\n#include \"high/top.h\"\n");
  write("src/low/platform.cpp", "#include <Windows.h>\n");
  write("src/low/outside.cpp", "#include \"support/memory_channel.h\"\n#include <gtest/gtest.h>\n");
  write("src/high/top.h", "#include \"low/fine.h\"\n");
  write("src/stray/x.h", "\n");
  write("tools/tool.cpp", "#include <windows.h>\n#include \"high/top.h\"\n#include \"own/helper.h\"\n");
  write("tests/t.cpp", "#include \"low/fine.h\"\n");

  auto found = layer_violations(root);
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "src/low/outside.cpp:1: the product includes only its own layers; \"support/memory_channel.h\" is none of them",
      "src/low/outside.cpp:2: the product may not include <gtest/gtest.h>",
      "src/low/platform.cpp:1: low may not include the Windows header <Windows.h>: Win32 lives in windows/",
      "src/low/upward.cpp:3: low may not include high/ (\"high/top.h\"; see src/LAYERS)",
      "src/stray: a folder that src/LAYERS does not list",
      "tests: a folder that src/LAYERS does not list",
  };
  EXPECT_EQ(found, expected);
  fs::remove_all(root);
}

}  // namespace
}  // namespace host::test
