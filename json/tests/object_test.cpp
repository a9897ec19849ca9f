#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <map>
#include <type_traits>
#include <utility>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelo/json/json.hpp"

// Counts the heap blocks the program asks for, to check what values cost. The
// replacements pair malloc with free, which the compiler cannot see across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }

namespace zelo::json {
namespace {

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::string key(std::size_t i) { return "k" + std::to_string(i); }

// Objects below, at and above the size from which members are found by hash.
const std::size_t kSizes[] = {1, 2, kLinearMembers, kLinearMembers + 1, 100};

TEST(Object, RepeatedNameKeepsFirstPlaceAndLastValueAtEverySize) {
  for (const std::size_t n : kSizes) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += "\"" + key(i) + "\":" + std::to_string(i) + ",";
    text += "\"k0\":\"again\",\"" + key(n - 1) + "\":\"last\"}";
    const auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < n; ++i) expected.push_back(key(i));
    EXPECT_EQ(keys_of(*v), expected) << n;
    EXPECT_EQ((*v)["k0"], n == 1 ? "last" : "again") << n;
    EXPECT_EQ((*v)[key(n - 1)], "last") << n;
    for (std::size_t i = 1; i + 1 < n; ++i) EXPECT_EQ((*v)[key(i)], i) << n;
  }
}

// Every way of building an object from a list of members treats a repeated name
// as the readers do.
TEST(Object, ConstructorsKeepFirstPlaceAndLastValueOfARepeatedName) {
  for (const std::size_t n : kSizes) {
    std::vector<std::pair<std::string, Value>> members;
    for (std::size_t i = 0; i < n; ++i) members.emplace_back(key(i), i);
    members.emplace_back(key(0), "again");
    members.emplace_back(key(n - 1), "last");
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < n; ++i) expected.push_back(key(i));
    const auto check = [&](const Value::object_t& object, const char* how) {
      const Value v(object);
      EXPECT_EQ(keys_of(v), expected) << how << " " << n;
      EXPECT_EQ(v[key(n - 1)], "last") << how << " " << n;
      EXPECT_EQ(v[key(0)], n == 1 ? "last" : "again") << how << " " << n;
      EXPECT_EQ(to_compact(v), to_compact(*parse(to_compact(v)))) << how;
    };
    check(Value::object_t(members.begin(), members.end()), "range");
    if (n == 2) {
      check(Value::object_t{{"k0", 0}, {"k1", 1}, {"k0", "again"}, {"k1", "last"}}, "list");
    }
    // A value converted from a map type is built by the range constructor (in the
    // map's order, which is the members' for these few names).
    if (n <= 10) {
      const std::multimap<std::string, Value> map(members.begin(), members.end());
      check(Value(map).get_ref<const Value::object_t&>(), "conversion");
    }
  }
}

// Iterators are bidirectional with real references: members can be changed
// through them, and a value's iterators step both ways.
TEST(Object, IteratorsGiveRealReferencesBothWays) {
  static_assert(std::bidirectional_iterator<Value::object_t::iterator>);
  static_assert(std::bidirectional_iterator<Value::object_t::const_iterator>);
  static_assert(std::is_same_v<std::iterator_traits<Value::object_t::iterator>::reference, Value::object_t::value_type&>);
  for (const std::size_t n : kSizes) {
    Value v = Value::object();
    for (std::size_t i = 0; i < n; ++i) v[key(i)] = i;
    auto& object = v.get_ref<Value::object_t&>();
    for (auto& [name, value] : object) value = name;
    std::vector<std::string> backwards;
    for (auto it = v.end(); it != v.begin();) {
      --it;
      backwards.push_back(it.value().get<std::string>());
    }
    std::vector<std::string> expected;
    for (std::size_t i = n; i-- > 0;) expected.push_back(key(i));
    EXPECT_EQ(backwards, expected) << n;
    EXPECT_EQ(std::prev(object.end())->first, key(n - 1));
  }
}

TEST(Object, BuildsFindsAndErasesAcrossTheIndexSize) {
  for (const std::size_t n : kSizes) {
    Value v = Value::object();
    for (std::size_t i = 0; i < n; ++i) v[key(i)] = i;
    v[key(0)] = "kept in place";
    ASSERT_EQ(v.size(), n);
    EXPECT_EQ(v.begin().key(), "k0");
    for (std::size_t i = 1; i < n; ++i) EXPECT_EQ(v.at(key(i)), i) << n;
    EXPECT_FALSE(v.contains("absent"));

    // Erase by name and by position; the others keep their order and stay found.
    EXPECT_EQ(v.erase(key(0)), 1u);
    EXPECT_EQ(v.erase("absent"), 0u);
    if (n > 2) v.erase(v.find(key(n / 2)));
    std::vector<std::string> expected;
    for (std::size_t i = 1; i < n; ++i) {
      if (n <= 2 || i != n / 2) expected.push_back(key(i));
    }
    EXPECT_EQ(keys_of(v), expected) << n;
    for (const std::string& k : expected) EXPECT_TRUE(v.contains(k)) << n << " " << k;
    EXPECT_FALSE(v.contains(key(0)));

    // A name given again after erasing goes to the end.
    v[key(0)] = "back";
    EXPECT_EQ(keys_of(v).back(), "k0");
    EXPECT_EQ(v[key(0)], "back");
  }
}

TEST(Object, CopiesAndMovesIndependently) {
  for (const std::size_t n : kSizes) {
    Value original = Value::object();
    for (std::size_t i = 0; i < n; ++i) original[key(i)] = {{"i", i}};
    Value copy = original;
    EXPECT_EQ(copy, original);
    copy[key(0)]["i"] = "changed";
    copy["extra"] = true;
    EXPECT_EQ(original[key(0)]["i"], 0);
    EXPECT_FALSE(original.contains("extra"));
    EXPECT_TRUE(copy.contains(key(n - 1)));

    Value moved = std::move(copy);
    EXPECT_EQ(moved["extra"], true);
    EXPECT_EQ(moved.size(), n + 1);
    copy = original;
    EXPECT_EQ(copy, original);
  }
}

TEST(Object, EqualityFollowsMemberOrder) {
  EXPECT_EQ(*parse(R"({"a":1,"b":[2]})"), *parse(R"({"a":1,"b":[2]})"));
  EXPECT_NE(*parse(R"({"a":1,"b":2})"), *parse(R"({"b":2,"a":1})"));
  EXPECT_NE(*parse(R"({"a":1})"), *parse(R"({"a":1,"b":2})"));
  EXPECT_NE(*parse(R"({"a":1})"), *parse(R"({"a":2})"));
}

// An empty object or array costs the value's own block only, and containers are
// built at their final size: a flat document needs a bounded number of blocks per
// item whatever its shape.
TEST(Object, ParsingAllocatesAtMostOneBlockPerItem) {
  constexpr std::size_t kItems = 10'000;
  const std::pair<const char*, std::size_t> shapes[] = {
      {"{}", kItems},      // one block per object
      {"[]", kItems},      // one block per array
      {"7", 0},            // numbers live in the array's block
      {"{\"a\":1}", 2 * kItems},
  };
  for (const auto& [item, per_item_blocks] : shapes) {
    std::string text = "[";
    for (std::size_t i = 0; i < kItems; ++i) text += std::string(i ? "," : "") + item;
    text += "]";
    const std::size_t before = allocations.load();
    const auto v = parse(text);
    const std::size_t used = allocations.load() - before;
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->size(), kItems);
    EXPECT_LE(used, per_item_blocks + 64) << item;
  }
}

}  // namespace
}  // namespace zelo::json
