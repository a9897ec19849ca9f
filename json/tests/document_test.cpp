#include "zelo/json/document.hpp"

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

}  // namespace
}  // namespace zelo::json
