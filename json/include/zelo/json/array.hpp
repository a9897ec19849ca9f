#pragma once
// Array storage for the JSON value: a std::vector whose reads never leave it.
// operator[] past the end reads a null element, and an empty array's begin() and
// end() point at the second of two null elements, so that *begin() and *--end()
// (what the value type's front() and back() read) read null too. Those elements are
// static, shared by every array, and never written by this class: writing through
// such a reference or iterator is the caller's fault, as it is for any end iterator.
// The value type reads its arrays through a non-const pointer, so the non-const
// accessors behave the same way.

#include <cstddef>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

namespace zelo::json {

template <class T, class... Rest>
class Array : public std::vector<T, Rest...> {
  using Base = std::vector<T, Rest...>;

 public:
  using typename Base::const_iterator;
  using typename Base::const_reference;
  using typename Base::iterator;
  using typename Base::reference;
  using typename Base::size_type;

  using Base::Base;

  reference operator[](size_type i) noexcept { return i < this->size() ? Base::operator[](i) : null_elements()[1]; }
  const_reference operator[](size_type i) const noexcept {
    return i < this->size() ? Base::operator[](i) : null_elements()[1];
  }
  reference front() noexcept { return *begin(); }
  const_reference front() const noexcept { return *begin(); }
  reference back() noexcept { return *(end() - 1); }
  const_reference back() const noexcept { return *(end() - 1); }

  iterator begin() noexcept { return this->empty() ? iterator(null_elements() + 1) : Base::begin(); }
  iterator end() noexcept { return this->empty() ? iterator(null_elements() + 1) : Base::end(); }
  const_iterator begin() const noexcept { return this->empty() ? const_iterator(null_elements() + 1) : Base::begin(); }
  const_iterator end() const noexcept { return this->empty() ? const_iterator(null_elements() + 1) : Base::end(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  // The positions an empty array hands out stand for its own (empty) storage here.
  template <class... Args>
  iterator insert(const_iterator pos, Args&&... args) {
    return Base::insert(in_storage(pos), std::forward<Args>(args)...);
  }
  iterator insert(const_iterator pos, std::initializer_list<T> items) { return Base::insert(in_storage(pos), items); }
  template <class... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    return Base::emplace(in_storage(pos), std::forward<Args>(args)...);
  }
  iterator erase(const_iterator pos) { return Base::erase(in_storage(pos)); }
  iterator erase(const_iterator first, const_iterator last) {
    return Base::erase(in_storage(first), in_storage(last));
  }

 private:
  const_iterator in_storage(const_iterator pos) const noexcept { return this->empty() ? Base::cbegin() : pos; }

  // Never destroyed, so that they stay readable while static objects are destroyed.
  static T* null_elements() noexcept {
    struct Nulls {
      T items[2]{};
    };
    alignas(Nulls) static unsigned char storage[sizeof(Nulls)];
    static Nulls* const nulls = ::new (static_cast<void*>(storage)) Nulls();
    return nulls->items;
  }
};

}  // namespace zelo::json
