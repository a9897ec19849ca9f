#include "zelo/json/document.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelo::json {
namespace {

TEST(DocumentTest, AnswersLikeTheTreeOfTheSameText) {
  Document doc;
  ASSERT_TRUE(doc.read(R"({"a":1,"s":"x\u00e9\"","a":-2,"list":[true,null,{"k":[]},1.5],"e":{}})"));
  const Node root = doc.root();
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 5u);

  // A name given twice: the last value, as the tree keeps it.
  const Node::Optional a = root.find("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->is_number_unsigned());
  EXPECT_TRUE(a->is_number_integer());
  EXPECT_EQ(a->integer(), -2);
  EXPECT_EQ(root.find("s")->string(), "x\xC3\xA9\"");
  EXPECT_FALSE(root.find("missing"));

  std::vector<std::string> kinds;
  for (Node element : root.find("list")->elements()) {
    kinds.push_back(element.is_boolean() ? "bool"
                    : element.is_null()  ? "null"
                    : element.is_object() ? "object"
                                          : "other");
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"bool", "null", "object", "other"}));
  EXPECT_TRUE(root.find("e")->is_object());
  EXPECT_EQ(root.find("e")->size(), 0u);

  EXPECT_EQ(root.to_value(), *parse(R"({"a":-2,"s":"x\u00e9\"","list":[true,null,{"k":[]},1.5],"e":{}})"));
}

// Plain text is copied a block at a time: every length around the block sizes, with
// an escape or a non-ASCII character at every place, inside a document and at its end.
TEST(DocumentTest, ReadsStringsWithAnEscapeAtEveryPlace) {
  const std::pair<std::string, std::string> specials[] = {
      {R"(\")", "\""}, {R"(\n)", "\n"}, {R"(\u00e9)", "\xC3\xA9"}, {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"\xC3\xA9", "\xC3\xA9"}, {"/", "/"},
  };
  Document doc;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto& [written, meant] : specials) {
        const std::string text = "\"" + std::string(at, 'a') + written + std::string(length - at, 'b') + "\"";
        const std::string expected = std::string(at, 'a') + meant + std::string(length - at, 'b');
        for (const std::string& document : {text, "[" + text + ",\"" + std::string(20, 'c') + "\"]"}) {
          ASSERT_TRUE(doc.read(document)) << document;
          const Node string = doc.root().is_array() ? *doc.root().elements().begin() : doc.root();
          EXPECT_EQ(string.string(), expected) << document;
          EXPECT_EQ(parse(document)->is_array() ? (*parse(document))[0] : *parse(document), Value(expected)) << document;
        }
      }
      // A control character is an error at its own column, wherever it is.
      const std::string bad = "[\"" + std::string(at, 'a') + "\x01" + std::string(length - at, 'b') + "\"," +
                              std::string(20, ' ') + "1]";
      const auto failed = doc.read(bad);
      ASSERT_FALSE(failed) << bad;
      EXPECT_EQ(failed.error().description, parse(bad).error().description);
      EXPECT_TRUE(failed.error().description.ends_with(" column " + std::to_string(at + 3))) << failed.error().description;
    }
  }
}

TEST(DocumentTest, ReadsAgainIntoTheSameStorageWithTheReadersErrors) {
  Document doc;
  ASSERT_TRUE(doc.read(R"({"n":18446744073709551615})"));
  EXPECT_TRUE(doc.root().find("n")->is_number_unsigned());
  EXPECT_EQ(doc.root().find("n")->unsigned_number(), 18446744073709551615u);

  const auto failed = doc.read(R"({"n":1,})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description, parse(R"({"n":1,})").error().description);

  ASSERT_TRUE(doc.read("[[1],[2,3]]"));
  std::vector<std::size_t> sizes;
  for (Node element : doc.root().elements()) sizes.push_back(element.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
}

// The node writers and the Value writers give the same bytes for the same text:
// every kind and number form, escapes, nesting, empty containers, and names given
// twice (kept once, first place, last value) in small and large objects.
TEST(DocumentTest, WritesANodeAsTheTreeOfTheSameTextIsWritten) {
  std::string many_names = "{";
  for (int i = 0; i < 40; ++i) many_names += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
  many_names += "\"k3\":{\"a\":1,\"a\":[]}}";
  const std::vector<std::string> texts = {
      "null", "true", "0", "-0", "1.0", "-1.5e-7", "1e2", "1E400", "123456789012345678901234567890",
      "18446744073709551615", "-9223372036854775808", "0.1", "\"\"", R"("\u00e9\"\\\n\u0001\/")", "[]", "{}",
      "[[],{},[[]],{\"\":{}}]", R"({"z":[1,-2,1.5,100.0,1e2],"a":{},"b":[],"s":"x","z":true})",
      R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":{"y":[1,2]}},"b":null})", " [ 1 , { \"k\" : [ ] } ] ", many_names};
  Document doc;
  for (const std::string& text : texts) {
    const auto value = parse(text);
    if (!value) continue;  // out of range: refused by both readers alike
    ASSERT_TRUE(doc.read(text)) << text;
    EXPECT_EQ(to_pretty(doc.root()), to_pretty(*value)) << text;
    std::string compact = "prefix ";
    append_compact(compact, doc.root());
    EXPECT_EQ(compact, "prefix " + to_compact(*value)) << text;
    std::ostringstream streamed;
    write_pretty(streamed, doc.root());
    EXPECT_EQ(streamed.str(), to_pretty(*value)) << text;
    // A member's node as well as the root.
    if (value->is_object() && !value->empty()) {
      const Node member = doc.root().members().begin().operator*().value;
      EXPECT_EQ(to_pretty(member), to_pretty(member.to_value())) << text;
    }
  }
}

// Storage comes from the text's length: reading never grows it node by node, and a
// document of tiny items takes a bounded multiple of its text.
TEST(DocumentTest, SizesItsStorageFromTheText) {
  for (const std::string item : {"0", "[]", "{}", "\"\"", "[0]", "{\"\":0}"}) {
    std::string text = "[";
    for (int i = 0; i < 5000; ++i) text += (i == 0 ? "" : ",") + item;
    text += "]";
    Document doc;
    ASSERT_TRUE(doc.read(text));
    const std::size_t capacity = doc.capacity_bytes();
    EXPECT_LE(capacity, 10 * text.size() + 4096) << item;
    ASSERT_TRUE(doc.read(text));
    EXPECT_EQ(doc.capacity_bytes(), capacity) << item;
  }
}

}  // namespace
}  // namespace zelo::json
