/*
 * Tests the topic helpers: topic_level turns an id into one topic level free of separators,
 * wildcards and control characters, and discovery_id restricts an id to letters, digits, '_' and
 * '-'. Topics builds a bridge's and a device's topics under a base. parse_command_topic and
 * parse_bridge_request split incoming topics back into kind, device level, property level or verb.
 */
#include "topics.hpp"

#include <gtest/gtest.h>

namespace zelo::mqtt {
namespace {

TEST(TopicLevel, KeepsPlainIdsAndNeverLetsForbiddenCharactersThrough) {
  EXPECT_EQ(topic_level("light-01"), "light-01");
  EXPECT_EQ(topic_level("Küche.1"), "Küche.1");
  using namespace std::string_view_literals;
  // Each id holds something forbidden in a level: '/', the wildcards '+' and '#', NUL, a newline,
  // DEL, U+0085 in UTF-8, or nothing at all.
  for (std::string_view id : {"a/b"sv, "a+b"sv, "a#b"sv, "a\0b"sv, "a\nb"sv, "a\x7f"sv, "a\xc2\x85"sv, ""sv}) {
    const std::string level = topic_level(id);
    EXPECT_FALSE(level.empty());
    for (unsigned char c : level) {
      // Bytes of 0x80 and above pass this check, which is how UTF-8 such as "Küche.1" is kept
      // unchanged.
      EXPECT_TRUE(c >= 0x20 && c != 0x7f && c != '/' && c != '+' && c != '#') << "in " << level;
    }
    // U+0085 needs its own check because its two bytes both pass the byte test above.
    EXPECT_EQ(level.find("\xc2\x85"), std::string::npos);
  }
}

TEST(TopicLevel, TheBridgesOwnLevelIsEscaped) {
  // "bridge" is escaped so that no device takes the bridge's own topics; the result is the same on
  // each call, and "bridge2" is left as it is.
  const std::string level = topic_level("bridge");
  EXPECT_TRUE(level.starts_with("bridge_")) << level;
  EXPECT_EQ(level, topic_level("bridge"));
  EXPECT_EQ(topic_level("bridge2"), "bridge2");
  EXPECT_EQ(Topics{"zelo"}.device("bridge"), "zelo/" + level);
}

TEST(Topics, NameTheBridgesTopicsAndAPropertysCommandTopic) {
  const Topics t{"zelo"};
  EXPECT_EQ(t.bridge_cloud(), "zelo/bridge/cloud");
  EXPECT_EQ(t.bridge_info(), "zelo/bridge/info");
  EXPECT_EQ(t.bridge_request("refresh"), "zelo/bridge/request/refresh");
  EXPECT_EQ(t.bridge_response("refresh"), "zelo/bridge/response/refresh");
  EXPECT_EQ(t.set_property("plug-01", "switch_1"), "zelo/plug-01/set/switch_1");
  EXPECT_EQ(t.set_property("plug-01", "a/b"), "zelo/plug-01/set/" + topic_level("a/b"));
}

// Escaping keeps ids apart: ids that differ only in a replaced character, or one already holding
// '_', get different results.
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
    std::string_view code_level = "";
  };
  // Parsing needs the base as a whole first level, a non-empty device level other than "bridge",
  // and a known suffix; a property after "set/" must be exactly one non-empty level.
  const Case cases[] = {
      {"zelo/light-01/set", CommandKind::Set, "light-01"},
      {"zelo/plug-01/set/switch_1", CommandKind::SetProperty, "plug-01", "switch_1"},
      {"zelo/plug-01/set/Küche.1", CommandKind::SetProperty, "plug-01", "Küche.1"},
      {"zelo/plug-01/set/", std::nullopt, ""},
      {"zelo/plug-01/set/a/b", std::nullopt, ""},
      {"zelo/bridge/set/x", std::nullopt, ""},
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
      // code_level stays empty for every kind but SetProperty.
      EXPECT_EQ(parsed->code_level, c.code_level) << c.topic;
    }
  }
}

TEST(BridgeRequest, TellsTheVerbOfARequestToTheBridge) {
  EXPECT_EQ(parse_bridge_request("zelo", "zelo/bridge/request/refresh"), "refresh");
  // A base of several levels parses the same way.
  EXPECT_EQ(parse_bridge_request("a/b", "a/b/bridge/request/health_check"), "health_check");
  // The verb must be exactly one non-empty level after "bridge/request", under the same base.
  for (std::string_view topic : {"zelo/bridge/request/", "zelo/bridge/request/a/b", "zelo/bridge/response/refresh",
                                 "zelo/dev/request/refresh", "zelox/bridge/request/refresh", "zelo/bridge/request"}) {
    EXPECT_FALSE(parse_bridge_request("zelo", topic)) << topic;
  }
}

}  // namespace
}  // namespace zelo::mqtt
