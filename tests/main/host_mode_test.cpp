/*
 * Checks that select_mode picks a maintenance mode only for an argument equal, byte for byte, to
 * one of three switches, and falls back to Relay for no argument, an empty one, changed case, an
 * added value, a single dash, trailing space, a shortened switch or an extension origin.
 */
#include "main/host_mode.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(SelectMode, SwitchesMatchWholeAndExactly) {
  struct Case {
    std::optional<std::string_view> arg;
    HostMode mode;
  };
  const Case cases[] = {
      {"--repair-registration", HostMode::RepairRegistration},
      {"--remove-registration", HostMode::RemoveRegistration},
      {"--prepare-update", HostMode::PrepareUpdate},
      {std::nullopt, HostMode::Relay},
      {"", HostMode::Relay},
      {"--Prepare-Update", HostMode::Relay},
      {"--prepare-update=1", HostMode::Relay},
      {"-prepare-update", HostMode::Relay},
      {"--prepare-update ", HostMode::Relay},
      {"--repair", HostMode::Relay},
      {"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/", HostMode::Relay},
  };
  for (const auto& c : cases) EXPECT_EQ(select_mode(c.arg), c.mode) << c.arg.value_or("(none)");
}

}  // namespace
}  // namespace host
