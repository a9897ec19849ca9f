// Building request URLs: the query, and the URL as it goes on the wire.
#include "zelo/openapi/url.hpp"

#include <gtest/gtest.h>

namespace zelo::openapi {
namespace {

// Spaces become plus signs; only letters, digits and *-._ stay as they are, so even ~ is
// percent-encoded, as are non-ASCII bytes and control characters.
TEST(QueryEncodingTest, UsesFormEncoding) {
  EXPECT_EQ(encode_query({}), "");
  EXPECT_EQ(encode_query({{"a", "1"}, {"b", "x y"}}), "a=1&b=x+y");
  EXPECT_EQ(encode_query({{"k", "*-._~!'()/?&=+%"}}), "k=*-._%7E%21%27%28%29%2F%3F%26%3D%2B%25");
  EXPECT_EQ(encode_query({{"\xC3\xA9 t", "\n"}}), "%C3%A9+t=%0A");
}

// Outer whitespace is trimmed and inner tabs and newlines dropped; spaces, quotes, <>`{} and
// non-ASCII bytes are encoded in the password, path and query, while existing escapes, | and ^ and
// the host are left as they are.
TEST(PrepareUrlTest, EncodesWhatAUrlMayNotHoldAfterTheAuthority) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h:1/v1.0/x", "http://h:1/v1.0/x"},
      {"http://h/homes/a b/rooms", "http://h/homes/a%20b/rooms"},
      {"http://h/d/\xC3\xA9\"<>`{}", "http://h/d/%C3%A9%22%3C%3E%60%7B%7D"},
      {"http://h/a/b?x=1 2", "http://h/a/b?x=1%202"},
      {"  http://h/x\t\n ", "http://h/x"},
      {"http://h/a\tb\nc", "http://h/abc"},
      {"http://h/a%20b|^", "http://h/a%20b|^"},
      {"http://u:p w@h:1/x y", "http://u:p%20w@h:1/x%20y"},
      {"http://u:p@w@h/x", "http://u:p@w@h/x"},
      {"http://h h/x", "http://h h/x"},
      {"h/a b", "h/a%20b"},
      {"http:/h/a b://c d", "http:/h/a%20b://c%20d"},  // the authority where libcurl finds it
      {"http:h/a b", "http:h/a%20b"},
      {"ht\ttp://h h/x y", "http://h h/x%20y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(prepare_url(in), out) << in;
}

}  // namespace
}  // namespace zelo::openapi
