/*
 * Form-encodes query strings and prepares URL text for libcurl. encode_query joins name=value
 * pairs with '&'. It keeps letters, digits and the characters * - . _, turns spaces into '+', and
 * percent-encodes every other byte. prepare_url trims the text and strips tabs and line breaks. It
 * then percent-encodes unsafe bytes only in the credentials and from the path onward, finding the
 * authority the way libcurl's parser does.
 */
#include "zelo/openapi/url.hpp"


namespace zelo::openapi {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_percent(std::string& out, unsigned char byte) {
  out += '%';
  // Writes the high nibble, then the low one, in upper case, so byte 0x22 becomes %22.
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void append_form_component(std::string& out, std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                byte == '*' || byte == '-' || byte == '.' || byte == '_';
    if (keep) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      append_percent(out, byte);
    }
  }
}

bool needs_escape_after_authority(unsigned char byte) {
  switch (byte) {
    case '"': case '<': case '>': case '`': case '{': case '}':
      return true;
    default:
      // Spaces, control bytes, DEL and every non-ASCII byte are escaped, so each byte of a
      // multi-byte UTF-8 character gets its own %XX.
      return byte <= 0x20 || byte >= 0x7F;
  }
}

// Where the authority begins as libcurl's URL parser finds it: after a scheme (a letter,
// then letters, digits, "+", "-" or ".") and ":", one to three slashes; npos when the
// text does not begin so.
std::size_t authority_offset(std::string_view url) {
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !is_alpha(url[0])) return std::string_view::npos;
  std::size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' || url[i] == '-' ||
                            url[i] == '.')) {
    ++i;
  }
  if (i >= url.size() || url[i] != ':') return std::string_view::npos;
  std::size_t slashes = 0;
  while (i + 1 + slashes < url.size() && url[i + 1 + slashes] == '/' && slashes < 4) ++slashes;
  if (slashes < 1 || slashes > 3) return std::string_view::npos;
  return i + 1 + slashes;
}

}  // namespace

std::string encode_query(const Query& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

std::string prepare_url(std::string_view url) {
  auto is_c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && is_c0_or_blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_c0_or_blank(url.back())) url.remove_suffix(1);

  std::string text;
  text.reserve(url.size());
  for (char c : url) {
    // Tabs, CR and LF are removed everywhere, not only at the ends, before any offset is computed.
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  // Encoded: the credentials before the first "@" of the authority (where libcurl ends
  // them), and everything from the path on. The host and port stay as they are.
  const std::size_t authority_start = authority_offset(text);
  const std::size_t path_start =
      authority_start == std::string::npos ? 0 : text.find_first_of("/?#", authority_start);
  const std::size_t at = authority_start == std::string::npos ? std::string::npos
                                                               : text.substr(0, path_start).find('@', authority_start);
  const std::size_t credentials_end = at == std::string::npos ? 0 : at;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool encoded = i < credentials_end ? i >= authority_start : i >= path_start;
    if (encoded && needs_escape_after_authority(byte)) {
      append_percent(out, byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace zelo::openapi
