/*
 * Splits a request target into a percent-decoded path, its decoded segments and a form-decoded
 * query map. The whole path is decoded once for prefix checks, while segments are decoded
 * separately so an encoded "/" cannot create a new segment. Query pairs are split at "&", then at
 * the first "=", with "+" read as a blank.
 */
#include "target.hpp"

#include "zelo/json/json.hpp"

namespace zelo::sim {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two hex digits after "%"; "%4" at the end or "%zz" is copied unchanged.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Target parse_target(std::string_view target) {
  Target parsed;
  const std::size_t question = target.find('?');
  const std::string_view raw_path = target.substr(0, question);
  parsed.path = percent_decode(raw_path, false);

  // Segments are decoded one by one, so an escaped "/" stays inside its segment.
  std::string_view rest = raw_path;
  // "/a/b" gives segments "a" and "b"; "/" alone gives one empty segment.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  for (std::string_view segment : split(rest, '/')) parsed.segments.push_back(percent_decode(segment, false));

  if (question != std::string_view::npos) {
    for (std::string_view pair : split(target.substr(question + 1), '&')) {
      // Skips the empty pairs left by "&&" or a trailing "&".
      if (pair.empty()) continue;
      const std::size_t equals = pair.find('=');
      std::string name = percent_decode(pair.substr(0, equals), true);
      // A name without "=" gets an empty value.
      std::string value = equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1), true);
      parsed.query.insert_or_assign(std::move(name), std::move(value));
    }
  }
  return parsed;
}

}  // namespace zelo::sim
