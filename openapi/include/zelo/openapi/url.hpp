#pragma once
// Building request URLs.

#include <string>
#include <string_view>

#include "zelo/openapi/api_client.hpp"

namespace zelo::openapi {

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, blank as "+",
// every other byte as %XX (upper-case hex); pairs joined by "&".
std::string encode_query(const Query& query);

// The URL as a standard URL parser would send it: surrounding blanks and control
// characters dropped, tabs and line breaks removed, and in the credentials, path and
// query every blank, control, non-ASCII byte and one of "<>`{} percent-encoded.
std::string prepare_url(std::string_view url);

}  // namespace zelo::openapi
