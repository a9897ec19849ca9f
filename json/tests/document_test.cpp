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
