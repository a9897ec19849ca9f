// Compares the program's preparation of a request URL with libcurl's own URL parser on
// the same text (once surrounding blanks, tabs and line breaks are gone). The prepared URL goes to libcurl as it is; libcurl also reads the
// original with its lenient flags (blanks allowed and encoded). Where both take it,
// they must agree on scheme, user, password, host and port, and, once decoded, on path
// and query; and libcurl never refuses the prepared URL where it takes the original.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "zelo/openapi/url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& ours) {
  std::fprintf(stderr, "%s\ninput: [%.*s]\nprepared: [%s]\n", what, static_cast<int>(input.size()), input.data(),
               ours.c_str());
  std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded, and in a query "+" read as a blank (libcurl writes a query's blank so).
std::string decoded(std::string_view text, bool query) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += query && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

struct Parts {
  std::string scheme, user, password, host, port, path, query;
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

// The parts of `text` as libcurl reads it with `flags`, or nothing when it refuses it.
std::optional<Parts> parse(const std::string& text, unsigned flags) {
  CURLU* url = curl_url();
  std::optional<Parts> parts;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
    parts.emplace();
    parts->scheme = part(url, CURLUPART_SCHEME).value_or("");
    parts->user = decoded(part(url, CURLUPART_USER).value_or(""), false);
    parts->password = decoded(part(url, CURLUPART_PASSWORD).value_or(""), false);
    parts->host = part(url, CURLUPART_HOST).value_or("");
    parts->port = part(url, CURLUPART_PORT).value_or("");
    parts->path = decoded(part(url, CURLUPART_PATH).value_or(""), false);
    parts->query = decoded(part(url, CURLUPART_QUERY).value_or(""), true);
  }
  curl_url_cleanup(url);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;  // a C string ends there for libcurl too
  const std::string ours = zelo::openapi::prepare_url(input);
  const std::optional<Parts> prepared = parse(ours, 0);
  // Dropping surrounding blanks and controls, and tabs and line breaks inside, is the
  // preparation's own rule; libcurl reads the text after that.
  std::string_view trimmed = input;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
  std::string cleaned;
  for (char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  const std::optional<Parts> lenient = parse(cleaned, CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (!lenient) return 0;
  if (!prepared) fail("libcurl refuses the prepared URL but takes the original", input, ours);
  if (prepared->scheme != lenient->scheme) fail("schemes differ", input, ours);
  if (prepared->user != lenient->user || prepared->password != lenient->password) fail("credentials differ", input, ours);
  if (prepared->host != lenient->host || prepared->port != lenient->port) fail("hosts differ", input, ours);
  if (prepared->path != lenient->path) fail("paths differ", input, ours);
  if (prepared->query != lenient->query) fail("queries differ", input, ours);
  return 0;
}
