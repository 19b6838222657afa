#include "vorlan/common/tool_option_env.h"

#include <gtest/gtest.h>

namespace vorlan {
namespace {

TEST(ToolOptionVariable, CapitalsAndUnderscores) {
  EXPECT_EQ(toolOptionVariable("password"), "VORLAN_OPT_PASSWORD");
  EXPECT_EQ(toolOptionVariable("secret_key"), "VORLAN_OPT_SECRET_KEY");
  EXPECT_EQ(toolOptionVariable("api-Token.2"), "VORLAN_OPT_API_TOKEN_2");
  EXPECT_EQ(toolOptionVariable("pässwort"), "VORLAN_OPT_P__SSWORT");  // two bytes of UTF-8
}

}  // namespace
}  // namespace vorlan
