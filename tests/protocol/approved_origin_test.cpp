/*
 * Checks that check_caller_origin accepts exactly one caller origin, compared byte for byte. A
 * missing origin gets its own message, separate from every other refusal.
 */
#include "protocol/approved_origin.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(CallerOrigin, OnlyTheApprovedOriginPasses) {
  EXPECT_EQ(approved_origin(), "chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/");
  // 52 bytes: 19 for the scheme and its "://", 32 for the id, and 1 for the trailing slash.
  EXPECT_EQ(approved_origin().size(), 52u);
  EXPECT_TRUE(check_caller_origin("chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/"));

  // An absent origin (nullopt) is not the same as an empty one. It is refused with missing_origin,
  // while "" in the list below gets unapproved_extension.
  auto missing = check_caller_origin(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::PermissionDenied, msg::missing_origin));

  // Each entry is a near miss that must still be refused: no trailing slash, a doubled slash,
  // changed letter case, another id of the same length, a leading blank, empty text, and a
  // command-line flag passed where an origin would be.
  for (std::string_view refused : {
           "chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm",    // no trailing slash
           "chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm//",  // doubled slash
           "chrome-extension://NMHGOCNLEEBKOMCLCPBBDBINPGPBAKHM/",  // upper case
           "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/",  // another id
           " chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/",
           "",
           "--prepare-update=1",
       }) {
    auto result = check_caller_origin(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_TRUE(result.error().is(ErrorKind::PermissionDenied, msg::unapproved_extension)) << refused;
  }
}

}  // namespace
}  // namespace host
