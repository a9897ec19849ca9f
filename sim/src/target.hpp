#pragma once
// Splitting a request target into decoded path segments and query parameters.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelo::sim {

using Query = std::map<std::string, std::string>;

struct Target {
  std::string path;                   // percent-decoded, without the query
  std::vector<std::string> segments;  // path split at "/", empty segments kept
  Query query;                        // form-decoded; a name given twice keeps its last value
};

Target parse_target(std::string_view target);

// "%41" becomes "A"; with `plus_is_space`, "+" becomes a blank. A malformed escape stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace zelo::sim
