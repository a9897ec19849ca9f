#pragma once
// Object storage for the JSON value: members in insertion order in one block,
// sized exactly when the number of members is known. An empty object owns no
// memory; objects of more than kLinearMembers members also keep a hash index
// (open addressing, keyed hash: see member_hash.hpp), so building an object of n
// members costs O(n) whatever its size and whatever the names.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zelo/json/member_hash.hpp"

namespace zelo::json {

// Objects up to this size are searched member by member.
inline constexpr std::size_t kLinearMembers = 8;

// Gives nlohmann::basic_json the object type it expects; the comparator and
// allocator arguments it passes are not used. Members are stored as value_type,
// so iterators are bidirectional with real references.
//
// A name given twice: building (the range and list constructors, as the readers)
// keeps the first position and the last value; emplace and insert keep what is
// there, as a map's do; insert_or_assign and operator[] assign in place.
//
// Equality compares members in order: objects holding the same members in
// different orders are unequal (they are also written differently).
//
// Reads never leave the members. What find() returns converts to an iterator and
// compares with one, and when nothing was found it reads a null member (the same
// static one for all) instead of the end: so the value type's const operator[] reads
// a missing member as null, as the const operator[] here does. An empty object's
// begin() and end() point at the second of two static null members, so that *begin()
// and *--end() (the value type's front() and back()) read null too. The library never
// writes those members; writing through them is the caller's fault, as writing
// through any end iterator is.
template <class Key, class T, class IgnoredLess = void, class IgnoredAllocator = void>
class OrderedObject {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using key_compare = std::equal_to<>;

 private:
  using Member = value_type;

 public:

  template <bool IsConst>
  class basic_iterator {
    using Inner = std::conditional_t<IsConst, const Member*, Member*>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = OrderedObject::value_type;
    using reference = std::conditional_t<IsConst, const value_type&, value_type&>;
    using pointer = Inner;
    using difference_type = std::ptrdiff_t;

    basic_iterator() = default;
    explicit basic_iterator(Inner it) : it_(it) {}
    template <bool C = IsConst, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other) : it_(other.inner()) {}  // NOLINT: implicit by design

    reference operator*() const { return *it_; }
    pointer operator->() const { return it_; }
    basic_iterator& operator++() { ++it_; return *this; }
    basic_iterator operator++(int) { auto old = *this; ++it_; return old; }
    basic_iterator& operator--() { --it_; return *this; }
    basic_iterator operator--(int) { auto old = *this; --it_; return old; }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.it_ == b.it_; }
    Inner inner() const { return it_; }

   private:
    Inner it_ = nullptr;
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  // The answer of find(): the member found, or the end when there is none, which
  // then reads as the null member.
  template <bool IsConst>
  class basic_lookup_result {
    using Iterator = basic_iterator<IsConst>;
    using Inner = typename Iterator::pointer;

   public:
    basic_lookup_result(Inner position, bool found) : position_(position), found_(found) {}

    operator Iterator() const { return Iterator(position_); }  // NOLINT: implicit by design
    template <bool C = IsConst, class = std::enable_if_t<!C>>
    operator const_iterator() const { return const_iterator(position_); }  // NOLINT: implicit by design
    friend bool operator==(const basic_lookup_result& a, const Iterator& b) { return Iterator(a) == b; }

    typename Iterator::reference operator*() const { return *operator->(); }
    Inner operator->() const { return found_ ? position_ : null_members() + 1; }

   private:
    Inner position_;
    bool found_;
  };
  using lookup_result = basic_lookup_result<false>;
  using const_lookup_result = basic_lookup_result<true>;

  OrderedObject() = default;
  template <class Allocator>
  explicit OrderedObject(const Allocator& /*unused*/) {}
  template <class It>
  OrderedObject(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) insert_or_assign(first->first, first->second);
  }
  OrderedObject(std::initializer_list<value_type> init) {
    reserve(init.size());
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }
  OrderedObject(const OrderedObject& other) {
    reserve(other.size_);
    for (std::uint32_t i = 0; i < other.size_; ++i) append(Probe{}, other.members_[i].first, other.members_[i].second);
  }
  OrderedObject(OrderedObject&& other) noexcept
      : members_(std::exchange(other.members_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)), index_(std::exchange(other.index_, nullptr)) {}
  OrderedObject& operator=(const OrderedObject& other) {
    if (this != &other) *this = OrderedObject(other);
    return *this;
  }
  OrderedObject& operator=(OrderedObject&& other) noexcept {
    if (this != &other) {
      release();
      members_ = std::exchange(other.members_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      index_ = std::exchange(other.index_, nullptr);
    }
    return *this;
  }
  ~OrderedObject() { release(); }

  iterator begin() noexcept { return iterator(size_ != 0 ? members_ : null_members() + 1); }
  iterator end() noexcept { return iterator(size_ != 0 ? members_ + size_ : null_members() + 1); }
  const_iterator begin() const noexcept { return const_iterator(size_ != 0 ? members_ : null_members() + 1); }
  const_iterator end() const noexcept { return const_iterator(size_ != 0 ? members_ + size_ : null_members() + 1); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  bool empty() const noexcept { return size_ == 0; }
  size_type size() const noexcept { return size_; }
  size_type max_size() const noexcept { return UINT32_MAX / 2; }
  void clear() noexcept { release(); }

  // Makes room for `n` members in all, so that adding them allocates nothing more.
  void reserve(size_type n) {
    if (n > capacity_) reallocate(n);
  }

  // Adds the member when the key is new; an existing key keeps its place and value.
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    const Probe probe = probe_for(std::string_view(key));
    if (probe.found != nullptr) return {iterator(probe.found), false};
    return {iterator(append(probe, std::forward<K>(key), std::forward<Args>(args)...)), true};
  }
  // Adds the member, or gives an existing key the new value in its old place.
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    const Probe probe = probe_for(std::string_view(key));
    if (probe.found != nullptr) {
      probe.found->second = std::forward<V>(value);
      return {iterator(probe.found), false};
    }
    return {iterator(append(probe, std::forward<K>(key), std::forward<V>(value))), true};
  }
  std::pair<iterator, bool> insert(const value_type& v) { return emplace(v.first, v.second); }
  std::pair<iterator, bool> insert(value_type&& v) { return emplace(v.first, std::move(v.second)); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key)).first->second;
  }
  // A missing member reads as null.
  template <class K>
  const T& operator[](const K& key) const {
    return find(key)->second;
  }
  template <class K>
  T& at(const K& key) {
    Member* found = lookup(std::string_view(key));
    if (found == nullptr) throw std::out_of_range("key not found");
    return found->second;
  }
  template <class K>
  const T& at(const K& key) const {
    return const_cast<OrderedObject&>(*this).at(key);
  }

  template <class K>
  lookup_result find(const K& key) {
    Member* member = lookup(std::string_view(key));
    return member != nullptr ? lookup_result(member, true) : lookup_result(end().inner(), false);
  }
  template <class K>
  const_lookup_result find(const K& key) const {
    const Member* member = const_cast<OrderedObject&>(*this).lookup(std::string_view(key));
    return member != nullptr ? const_lookup_result(member, true) : const_lookup_result(end().inner(), false);
  }
  template <class K>
  size_type count(const K& key) const {
    return find(key) == end() ? 0 : 1;
  }

  // Erasing keeps the order of the remaining members (linear time; rare).
  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
  size_type erase(const K& key) {
    const iterator it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }
  iterator erase(const_iterator first, const_iterator last) {
    if (first == last) return iterator(const_cast<Member*>(first.inner()));  // an empty object's too
    const auto from = static_cast<std::size_t>(first.inner() - members_);
    const auto to = static_cast<std::size_t>(last.inner() - members_);
    if (to == size_) {
      std::destroy(members_ + from, members_ + size_);
      size_ = static_cast<std::uint32_t>(from);
      rebuild_index();
    } else {
      reallocate(capacity_, from, to);
    }
    return iterator(members_ + from);
  }

  // Members in order, then values (nlohmann compares objects with ==).
  friend bool operator==(const OrderedObject& a, const OrderedObject& b) {
    if (a.size_ != b.size_) return false;
    for (std::uint32_t i = 0; i < a.size_; ++i) {
      if (a.members_[i].first != b.members_[i].first || !(a.members_[i].second == b.members_[i].second)) return false;
    }
    return true;
  }

 private:
  // Two null members, never destroyed (so that they stay readable while static
  // objects are destroyed).
  static Member* null_members() noexcept {
    struct Nulls {
      Member members[2]{};
    };
    alignas(Nulls) static unsigned char storage[sizeof(Nulls)];
    static Nulls* const nulls = ::new (static_cast<void*>(storage)) Nulls();
    return nulls->members;
  }

  static std::uint64_t hash(std::string_view key) noexcept { return detail::member_hash(key); }
  bool indexed() const noexcept { return index_ != nullptr; }
  // Slots of the index: a power of two at least twice the capacity. Each holds a
  // member's position + 1, or 0 when free.
  static std::size_t slots_for(std::size_t capacity) noexcept { return std::bit_ceil(capacity * 2); }

  // The member named `key` if any, with the key's hash when it was needed.
  struct Probe {
    Member* found = nullptr;
    std::uint64_t hash = 0;
    bool hashed = false;
  };

  Probe probe_for(std::string_view key) noexcept {
    if (!indexed()) {
      for (Member* m = members_; m != members_ + size_; ++m) {
        if (m->first == key) return {m};
      }
      return {};
    }
    const std::uint64_t h = hash(key);
    const std::size_t mask = slots_for(capacity_) - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t entry = index_[slot];
      if (entry == 0) return {nullptr, h, true};
      if (members_[entry - 1].first == key) return {&members_[entry - 1], h, true};
    }
  }
  Member* lookup(std::string_view key) noexcept { return probe_for(key).found; }

  void index_member(std::uint32_t position, std::uint64_t h) noexcept {
    const std::size_t mask = slots_for(capacity_) - 1;
    std::size_t slot = h & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = position + 1;
  }

  void rebuild_index() noexcept {
    if (!indexed()) return;
    std::fill_n(index_, slots_for(capacity_), 0);
    for (std::uint32_t i = 0; i < size_; ++i) index_member(i, hash(members_[i].first));
  }

  // Adds a member known to be new; `probe` may carry its hash.
  template <class K, class... Args>
  Member* append(const Probe& probe, K&& key, Args&&... args) {
    if (size_ == capacity_) reallocate(capacity_ == 0 ? 1 : 2 * static_cast<std::size_t>(capacity_));
    Member* m = ::new (static_cast<void*>(members_ + size_))
        Member(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
               std::forward_as_tuple(std::forward<Args>(args)...));
    if (indexed()) index_member(size_, probe.hashed ? probe.hash : hash(m->first));
    ++size_;
    return m;
  }

  // Moves the members, but for those in [skip_from, skip_to), to a new block of
  // `capacity`. Keys are const, so they are copied; values are moved once every
  // key is in place, so that a failure leaves the object as it was.
  void reallocate(std::size_t capacity, std::size_t skip_from = SIZE_MAX, std::size_t skip_to = SIZE_MAX) {
    if (capacity > max_size()) throw std::length_error("object too large");
    auto* members = static_cast<Member*>(::operator new(capacity * sizeof(Member)));
    std::uint32_t* index = nullptr;
    if (capacity > kLinearMembers) {
      const std::size_t slots = slots_for(capacity);
      try {
        index = static_cast<std::uint32_t*>(::operator new(slots * sizeof(std::uint32_t)));
      } catch (...) {
        ::operator delete(members);
        throw;
      }
      std::fill_n(index, slots, 0);
    }
    static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);
    std::uint32_t kept = 0;
    try {
      for (std::uint32_t i = 0; i < size_; ++i) {
        if (i >= skip_from && i < skip_to) continue;
        ::new (static_cast<void*>(members + kept)) Member(std::piecewise_construct,
                                                          std::forward_as_tuple(members_[i].first), std::tuple<>());
        ++kept;
      }
    } catch (...) {
      std::destroy(members, members + kept);
      ::operator delete(members);
      ::operator delete(index);
      throw;
    }
    for (std::uint32_t i = 0, to = 0; i < size_; ++i) {
      if (i < skip_from || i >= skip_to) members[to++].second = std::move(members_[i].second);
    }
    std::destroy(members_, members_ + size_);
    ::operator delete(members_);
    ::operator delete(index_);
    members_ = members;
    size_ = kept;
    capacity_ = static_cast<std::uint32_t>(capacity);
    index_ = index;
    rebuild_index();
  }

  void release() noexcept {
    std::destroy(members_, members_ + size_);
    ::operator delete(members_);
    ::operator delete(index_);
    members_ = nullptr;
    index_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  Member* members_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t* index_ = nullptr;
};

}  // namespace zelo::json
