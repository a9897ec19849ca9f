/*
 * Percent-encodes query strings and request URLs before they reach the transport. `encode_query`
 * writes form-style pairs, while `prepare_url` trims the text and escapes only unsafe bytes in the
 * credentials and from the path on.
 */
#include "api/url.hpp"


namespace zelo::cli {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Uses upper-case hex: byte 0x2F becomes "%2F".
void append_percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Keeps letters, digits and "*-._", turns a space into "+", and percent-encodes everything else
// byte by byte. For example, "a b&c" becomes "a+b%26c".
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

// "%" is not escaped, so escapes already in the URL survive unchanged.
bool needs_escape_after_authority(unsigned char byte) {
  switch (byte) {
    case '"': case '<': case '>': case '`': case '{': case '}':
      return true;
    default:
      return byte <= 0x20 || byte >= 0x7F;
  }
}

}  // namespace

// Pairs are written in the query's order; an empty query gives "".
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

  std::string out;
  out.reserve(url.size());
  // Encoded: the credentials before the first "@" of the authority (where libcurl ends
  // them), and everything from the path on. The host and port stay as they are.
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // Without "://", `path_start` is 0 and the whole text is treated as path.
  const std::size_t path_start = scheme_end == std::string_view::npos ? 0 : url.find_first_of("/?#", authority_start);
  // The "@" is searched for only within the authority, so an "@" in the path or query does not end
  // any credentials.
  const std::size_t at = url.substr(0, path_start).find('@', authority_start);
  const std::size_t credentials_end = at == std::string_view::npos ? authority_start : at;
  for (std::size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    // Tabs and line breaks are dropped anywhere in the URL, not escaped.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    auto byte = static_cast<unsigned char>(c);
    const bool encoded = i < credentials_end ? i >= authority_start : i >= path_start;
    if (encoded && needs_escape_after_authority(byte)) {
      append_percent(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zelo::cli
