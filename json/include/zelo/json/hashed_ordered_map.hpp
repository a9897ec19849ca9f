/*
 * Wraps tsl::ordered_map so that nlohmann::basic_json can use it as its object type, with lookups
 * keyed by any text that converts to std::string_view. Iterators wrap tsl's own and hand out a
 * proxy of two references built on each dereference. Every insertion path goes through emplace,
 * which uses try_emplace: a name seen again keeps its first place and first value, and this holds
 * for the range and list constructors too. Erasure and equality pass straight to the wrapped map.
 */
#pragma once
// Object storage for the JSON value: members keep their insertion order and are
// found by hash, so building an object of n members costs O(n).

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <tsl/ordered_map.h>

namespace zelo::json {

// is_transparent lets find, count and at take a string_view or literal without building a Key;
// equal text hashes alike whether it is held as Key or as a view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Must agree with StringHash: two keys equal here have to hash the same, or lookups miss members.
struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Adapter that gives tsl::ordered_map the interface nlohmann::basic_json expects of
// its object type. tsl only hands out const pairs; iterators here present a
// {first, second} view with a mutable `second`.
template <class Key, class T, class IgnoredLess = void, class IgnoredAllocator = void>
class HashedOrderedMap {
  using Storage = tsl::ordered_map<Key, T, StringHash, StringEqual>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using key_compare = std::equal_to<>;

  template <bool IsConst>
  class basic_iterator {
    using Inner = std::conditional_t<IsConst, typename Storage::const_iterator, typename Storage::iterator>;
    using Second = std::conditional_t<IsConst, const T, T>;

   public:
    // Made anew by each operator*; it points into the map, so it stays valid only while that
    // member is neither erased nor moved by a rehash.
    struct reference {
      const Key& first;
      Second& second;
    };
    // operator-> returns this by value; the language then calls pointer::operator->, which yields
    // the proxy, so it->first and it->second work.
    struct pointer {
      reference ref;
      const reference* operator->() const { return &ref; }
    };
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = HashedOrderedMap::value_type;
    using difference_type = std::ptrdiff_t;

    basic_iterator() = default;
    explicit basic_iterator(Inner it) : it_(it) {}
    // Only the const iterator gets this conversion, so a const iterator never becomes a mutable
    // one.
    template <bool C = IsConst, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other) : it_(other.inner()) {}  // NOLINT: implicit by design

    reference operator*() const { return {it_.key(), second()}; }
    pointer operator->() const { return {**this}; }
    basic_iterator& operator++() { ++it_; return *this; }
    basic_iterator operator++(int) { auto old = *this; ++it_; return old; }
    basic_iterator& operator--() { --it_; return *this; }
    basic_iterator operator--(int) { auto old = *this; --it_; return old; }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.it_ == b.it_; }
    const Inner& inner() const { return it_; }

   private:
    Second& second() const {
      if constexpr (IsConst) {
        return it_->second;
      } else {
        // value() is tsl's mutable access to the mapped value; the cast lets this const accessor
        // call it on the held iterator.
        return const_cast<Inner&>(it_).value();
      }
    }
    Inner it_{};
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  HashedOrderedMap() = default;
  // The allocator nlohmann passes is dropped; storage uses tsl's default allocation.
  template <class Allocator>
  explicit HashedOrderedMap(const Allocator& /*unused*/) {}
  // Built through emplace: for a repeated name the first value wins.
  template <class It>
  HashedOrderedMap(It first, It last) { insert(first, last); }
  // For {{"a", 1}, {"a", 2}} "a" holds 1, because emplace leaves an existing key alone.
  HashedOrderedMap(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init) emplace(k, v);
  }

  iterator begin() noexcept { return iterator(map_.begin()); }
  iterator end() noexcept { return iterator(map_.end()); }
  const_iterator begin() const noexcept { return const_iterator(map_.cbegin()); }
  const_iterator end() const noexcept { return const_iterator(map_.cend()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  bool empty() const noexcept { return map_.empty(); }
  size_type size() const noexcept { return map_.size(); }
  size_type max_size() const noexcept { return map_.max_size(); }
  void clear() noexcept { map_.clear(); }
  void reserve(size_type n) { map_.reserve(n); }

  // Adds the member when the key is new; an existing key keeps its place and value.
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    // try_emplace builds the value only when the key is new, so the arguments are not used for a
    // duplicate.
    auto [it, inserted] = map_.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    return {iterator(it), inserted};
  }
  std::pair<iterator, bool> insert(const value_type& v) { return emplace(v.first, v.second); }
  std::pair<iterator, bool> insert(value_type&& v) { return emplace(v.first, std::move(v.second)); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  template <class K>
  T& operator[](K&& key) {
    // A missing key is added at the end holding a default-constructed T, and its reference is
    // returned.
    return emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    // Unlike the mutable overload, a missing key here throws std::out_of_range through at instead
    // of adding a member.
    return at(key);
  }
  template <class K>
  T& at(const K& key) {
    auto it = map_.find(key);
    if (it == map_.end()) throw std::out_of_range("key not found");
    return it.value();
  }
  template <class K>
  const T& at(const K& key) const {
    auto it = map_.find(key);
    if (it == map_.end()) throw std::out_of_range("key not found");
    return it->second;
  }

  template <class K>
  iterator find(const K& key) { return iterator(map_.find(key)); }
  template <class K>
  const_iterator find(const K& key) const { return const_iterator(map_.find(key)); }
  template <class K>
  size_type count(const K& key) const { return map_.count(key); }

  // Erasing keeps the order of the remaining members (linear time; rare).
  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
  size_type erase(const K& key) { return map_.erase(key); }
  // Unwraps to the tsl iterator and wraps the iterator tsl returns, the member after the one
  // erased.
  iterator erase(iterator pos) { return iterator(map_.erase(pos.inner())); }
  iterator erase(const_iterator pos) { return iterator(map_.erase(pos.inner())); }
  // The range is [first, last); last itself stays.
  iterator erase(const_iterator first, const_iterator last) {
    return iterator(map_.erase(first.inner(), last.inner()));
  }

  // Compares the wrapped maps directly; the iterator proxies take no part.
  friend bool operator==(const HashedOrderedMap& a, const HashedOrderedMap& b) { return a.map_ == b.map_; }

 private:
  // The only state; each member's key, value and place in the order live here.
  Storage map_;
};

}  // namespace zelo::json
