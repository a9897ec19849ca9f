// Reads that find nothing: each gives null or throws, in every build, and none
// reads outside the value (the sanitizer tree runs these too).

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"

namespace zelo::json {
namespace {

// Members from k0 on: more than kLinearMembers, so that they are found by hash.
const char* const kText =
    R"({"a":1,"list":[10,20],"none":[],"empty":{},"n":null,"s":"text",)"
    R"("k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8})";

// Every read through a const Value that misses must return something equal to null, not throw or
// insert.
TEST(Access, MissingItemsReadAsNull) {
  const Value doc = *parse(kText);
  // doc is const, so these use the const overloads, which cannot add the item they look for.
  const Value& list = doc["list"];
  const Value& none = doc["none"];
  const Value& empty = doc["empty"];
  // A one-member object, so its miss is tried apart from the larger doc.
  const Value small = *parse(R"({"a":1})");
  const std::string name = "absent";
  // Each entry pairs a label for the failure message with a read that returns a reference, so the
  // test checks what that reference reads as.
  const struct {
    const char* what;
    std::function<const Value&()> read;
  } reads[] = {
      {"member of a large object", [&]() -> const Value& { return doc["absent"]; }},
      {"member by std::string", [&]() -> const Value& { return doc[name]; }},
      {"member by string_view", [&]() -> const Value& { return doc[std::string_view(name)]; }},
      {"member of a small object", [&]() -> const Value& { return small["b"]; }},
      {"member of an empty object", [&]() -> const Value& { return empty["a"]; }},
      {"member by pointer", [&]() -> const Value& { return doc[Value::json_pointer("/absent")]; }},
      {"element past the end", [&]() -> const Value& { return list[2]; }},
      {"element far past the end", [&]() -> const Value& { return list[std::size_t{1} << 40]; }},
      {"element of an empty array", [&]() -> const Value& { return none[0]; }},
      {"element by pointer", [&]() -> const Value& { return doc[Value::json_pointer("/list/7")]; }},
      {"front of an empty array", [&]() -> const Value& { return none.front(); }},
      {"back of an empty array", [&]() -> const Value& { return none.back(); }},
      {"front of an empty object", [&]() -> const Value& { return empty.front(); }},
      {"back of an empty object", [&]() -> const Value& { return empty.back(); }},
      {"object storage's find that missed",
       [&]() -> const Value& { return doc.get_ref<const Value::object_t&>().find("absent")->second; }},
      {"object storage's own operator[]",
       [&]() -> const Value& { return doc.get_ref<const Value::object_t&>()["absent"]; }},
      {"array storage's own operator[]", [&]() -> const Value& { return list.get_ref<const Value::array_t&>()[5]; }},
  };
  // Comparing with nullptr checks that the returned Value is null.
  for (const auto& [what, read] : reads) EXPECT_EQ(read(), nullptr) << what;

  // Present items still read as themselves, and nothing above changed the value.
  EXPECT_EQ(doc["k8"], 8);
  // Present elements and members still read as themselves after all the misses.
  EXPECT_EQ(list[1], 20);
  EXPECT_EQ(list.back(), 20);
  // back() of an object gives its last member in text order: k8, not "s", which would come last in
  // sorted order.
  EXPECT_EQ(doc.back(), 8);
  // Equal to a fresh parse, so no read above added a member.
  EXPECT_EQ(doc, *parse(kText));
}

// Reads that cannot give a null answer must throw Value::exception with the listed id.
TEST(Access, ReadsThatCannotAnswerThrow) {
  const Value doc = *parse(kText);
  const struct {
    const char* what;
    std::function<void()> read;
    int id;  // of the nlohmann exception
  } reads[] = {
      {"member of a missing member", [&] { (void)doc["absent"]["b"]; }, 305},
      {"member of null", [&] { (void)doc["n"]["b"]; }, 305},
      {"member of a string", [&] { (void)doc["s"]["b"]; }, 305},
      {"element of an object", [&] { (void)doc[0]; }, 305},
      {"at() of a missing member", [&] { (void)doc.at("absent"); }, 403},
      {"at() past the end", [&] { (void)doc["list"].at(2); }, 401},
      {"at() of a member of a number", [&] { (void)doc["a"].at("b"); }, 304},
      {"get() of null", [&] { (void)doc["absent"].get<int>(); }, 302},
      {"get_ref() of another type", [&] { (void)doc["a"].get_ref<const std::string&>(); }, 303},
      {"front() of null", [&] { (void)doc["n"].front(); }, 214},
      {"pointer through a missing member", [&] { (void)doc[Value::json_pointer("/absent/b")]; }, 404},
  };
  // Only Value::exception is caught, so any other exception escapes and fails the test.
  for (const auto& [what, read, id] : reads) {
    try {
      read();
      // Reached only when the read returned instead of throwing.
      ADD_FAILURE() << what << ": no exception";
    } catch (const Value::exception& e) {
      EXPECT_EQ(e.id, id) << what << ": " << e.what();
    }
  }
}

// The null items are shared: writing through a non-const value never reaches them,
// and the empty containers' stand-in positions are their own when changed.
TEST(Access, ChangesNeverReachTheSharedNull) {
  Value v = *parse(R"({"list":[],"object":{}})");
  // Non-const operator[] creates "absent" as an object and then its member "b".
  v["absent"]["b"] = 1;  // non-const reads add the member, as before
  // Index 1 of an empty array fills index 0 with null, giving [null,2].
  v["list"][1] = 2;
  // New members follow the existing ones, so "absent" comes last.
  EXPECT_EQ(v, *parse(R"({"list":[null,2],"object":{},"absent":{"b":1}})"));

  Value array = Value::array();
  array.insert(array.end(), 3);
  // Inserting before the first element of [3] gives [1,2,3]; erasing the second element then
  // leaves [1,3].
  array.insert(array.begin(), {1, 2});
  array.erase(array.begin() + 1);
  EXPECT_EQ(array, *parse("[1,3]"));
  array.erase(array.begin(), array.end());
  // Erasing an empty range from an empty array must leave it unchanged.
  array.erase(array.begin(), array.end());
  array.insert(array.begin(), 4);
  EXPECT_EQ(array, *parse("[4]"));
  Value object = Value::object();
  object.erase(object.begin(), object.end());
  object["k"] = 1;
  object.erase(object.begin(), object.end());
  // Same for an object that has been emptied.
  object.erase(object.begin(), object.end());
  EXPECT_EQ(object, Value::object());

  const Value empty_object = Value::object();
  const Value empty_array = Value::array();
  // Empty const containers give equal begin and end.
  EXPECT_EQ(empty_object.begin(), empty_object.end());
  EXPECT_EQ(empty_array.begin(), empty_array.end());
  EXPECT_EQ(empty_array[0], nullptr);
  // std::as_const forces the const overload, so "other" is not added to v.
  EXPECT_EQ(std::as_const(v)["other"], nullptr);
  // "list" is now [null,2], so index 2 is past its end.
  EXPECT_EQ(std::as_const(v)["list"][2], nullptr);
}

// A Node asked for something its kind does not hold gives an empty answer rather than failing.
TEST(Access, NodesOfAnotherKindReadNothing) {
  Document doc;
  ASSERT_TRUE(doc.read(R"({"list":[{"a":1},"s"],"n":7,"o":{"x":"y"}})"));
  const Node list = *doc.root().find("list");
  const Node number = *doc.root().find("n");
  const Node object = *doc.root().find("o");
  for (const Node node : {list, number, object}) {
    // No node in this loop is a string, so each reads as the empty string.
    EXPECT_EQ(node.string(), "");
  }
  EXPECT_EQ(number.size(), 0u);
  // Size counts elements for an array and is 0 for a number.
  EXPECT_EQ(list.size(), 2u);
  // find() on an array or a number gives an empty Optional.
  EXPECT_FALSE(list.find("a"));
  EXPECT_FALSE(number.find("a"));
  // Ranges of the wrong kind are empty: members of an array, elements of an object or a number.
  EXPECT_EQ(list.members().begin(), list.members().end());
  EXPECT_EQ(object.elements().begin(), object.elements().end());
  EXPECT_EQ(number.elements().begin(), number.elements().end());

  // An empty Optional reads as a null node.
  const Node::Optional missing = doc.root().find("absent");
  EXPECT_FALSE(missing);
  EXPECT_TRUE(missing->is_null());
  // Dereferencing the empty Optional also gives a node of size 0.
  EXPECT_EQ((*missing).size(), 0u);
}

// The root is null before any read and again after each failed read.
TEST(Access, DocumentRootIsNullUntilARead) {
  Document doc;
  EXPECT_TRUE(doc.root().is_null());
  // A failed read may leave containers open; none of them is reached.
  for (const char* text : {R"({"a":[1,{"b":)", "[[[[", R"({"a":1} x)"}) {
    // A successful read comes first, so the check shows a failure clears the earlier root rather
    // than keeping it.
    ASSERT_TRUE(doc.read(R"({"a":[1,2]})"));
    EXPECT_FALSE(doc.read(text)) << text;
    // The three texts fail as truncated input, unclosed arrays and trailing text after a complete
    // value.
    EXPECT_TRUE(doc.root().is_null()) << text;
    EXPECT_EQ(doc.root().size(), 0u) << text;
    EXPECT_FALSE(doc.root().find("a")) << text;
  }
  ASSERT_TRUE(doc.read(R"({"a":[1,2]})"));
  Document moved = std::move(doc);
  EXPECT_TRUE(doc.root().is_null());  // NOLINT(bugprone-use-after-move): a moved-from document reads as null
  // The moved-to document keeps the root that was read, with its two-element array under "a".
  EXPECT_EQ(moved.root().find("a")->size(), 2u);
}

}  // namespace
}  // namespace zelo::json
