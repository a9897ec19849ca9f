#pragma once
// A whole text read as one decimal number, as settings and the environment give them.

#include <charconv>
#include <optional>
#include <string_view>

namespace zelo::mqtt {

// The number `text` holds, all of it; nothing when it is empty, holds anything else or
// does not fit T.
template <class T>
std::optional<T> whole_number(std::string_view text) {
  T n{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace zelo::mqtt
