#include "topics.hpp"

#include <gtest/gtest.h>

namespace zelo::mqtt {
namespace {

TEST(TopicLevel, KeepsPlainIdsAndNeverLetsForbiddenCharactersThrough) {
  EXPECT_EQ(topic_level("light-01"), "light-01");
  EXPECT_EQ(topic_level("Küche.1"), "Küche.1");
  using namespace std::string_view_literals;
  for (std::string_view id : {"a/b"sv, "a+b"sv, "a#b"sv, "a\0b"sv, "a\nb"sv, "a\x7f"sv, "a\xc2\x85"sv, ""sv}) {
    const std::string level = topic_level(id);
    EXPECT_FALSE(level.empty());
    for (unsigned char c : level) {
      EXPECT_TRUE(c >= 0x20 && c != 0x7f && c != '/' && c != '+' && c != '#') << "in " << level;
    }
    EXPECT_EQ(level.find("\xc2\x85"), std::string::npos);
  }
}

TEST(TopicLevel, TwoIdsThatCleanAlikeStayApart) {
  EXPECT_NE(topic_level("a/b"), topic_level("a+b"));
  EXPECT_NE(topic_level("a/b"), topic_level("a_b"));
  EXPECT_NE(discovery_id("a.b"), discovery_id("a_b"));
}

TEST(DiscoveryId, HoldsOnlyLettersDigitsUnderscoreAndHyphen) {
  EXPECT_EQ(discovery_id("zelo_light-01"), "zelo_light-01");
  const std::string id = discovery_id("home/zelo light.1");
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"), std::string::npos);
}

TEST(CommandTopic, TellsTheCommandAndTheDevice) {
  struct Case {
    std::string_view topic;
    std::optional<CommandKind> kind;
    std::string_view level;
  };
  const Case cases[] = {
      {"zelo/light-01/set", CommandKind::Set, "light-01"},
      {"zelo/light-01/get", CommandKind::Get, "light-01"},
      {"zelo/light-01/light/set", CommandKind::LightSet, "light-01"},
      {"zelo/cam/snapshot/set", CommandKind::Snapshot, "cam"},
      {"zelo/light-01", std::nullopt, ""},
      {"zelo/light-01/availability", std::nullopt, ""},
      {"zelo/bridge/set", std::nullopt, ""},
      {"zelox/light-01/set", std::nullopt, ""},
      {"other/light-01/set", std::nullopt, ""},
      {"zelo//set", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_command_topic("zelo", c.topic);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.topic;
    if (parsed) {
      EXPECT_EQ(parsed->kind, *c.kind) << c.topic;
      EXPECT_EQ(parsed->level, c.level) << c.topic;
    }
  }
}

}  // namespace
}  // namespace zelo::mqtt
