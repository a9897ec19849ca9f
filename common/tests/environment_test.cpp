/*
 * Checks usable_variable with a reader that knows one variable, V. For each value it asks for V as
 * text and as bytes, and asks for an unset name.
 */
#include "zelo/common/environment.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelo {
namespace {

TEST(UsableVariableTest, TakesSetNonEmptyValuesAndTextMustBeUtf8) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> text;
    std::optional<std::string> bytes;
  };
  // Each case gives V's value, then the expected text result and the expected bytes result; a 0xFF
  // byte is never valid UTF-8, so only bytes keeps it, and a lone space counts as not empty.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"ws://127.0.0.1:1/\xff", std::nullopt, "ws://127.0.0.1:1/\xff"},
      {"ws://127.0.0.1:1/", "ws://127.0.0.1:1/", "ws://127.0.0.1:1/"},
      {" ", " ", " "},
  };
  for (const Case& c : cases) {
    EnvironmentReader env = [&](const char* name) -> std::optional<std::string> {
      return std::string_view(name) == "V" ? c.value : std::nullopt;
    };
    EXPECT_EQ(usable_variable(env, "V"), c.text) << c.value.value_or("(unset)");
    EXPECT_EQ(usable_variable(env, "V", VariableContent::bytes), c.bytes) << c.value.value_or("(unset)");
    EXPECT_EQ(usable_variable(env, "OTHER"), std::nullopt);
  }
}

}  // namespace
}  // namespace zelo
