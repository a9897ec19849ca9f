#pragma once
// A command's JSON result: a part of a reply's document, kept as read and written
// straight from it, or a value the command built itself.

#include <memory>
#include <ostream>
#include <utility>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"
#include "zelo/openapi/error.hpp"

namespace zelo::openapi {

class JsonResult {
 public:
  // A built value (null by default).
  JsonResult(json::Value value = json::Value()) : value_(std::move(value)) {}
  // The node `node` of `document`, which the result keeps alive.
  JsonResult(std::shared_ptr<const json::Document> document, json::Node node)
      : document_(std::move(document)), node_(node) {}

  // The result as a tree, for a command that looks into a small one.
  json::Value value() const { return node_ ? node_->to_value() : value_; }

  // The two-space indented form (no final line feed), byte for byte that of value().
  void write_pretty(std::ostream& out) const {
    if (node_) {
      json::write_pretty(out, *node_);
    } else {
      json::write_pretty(out, value_);
    }
  }

 private:
  std::shared_ptr<const json::Document> document_;
  json::Node::Optional node_;
  json::Value value_;
};

// The result as a tree, or the error as it is.
inline Result<json::Value> to_value(const Result<JsonResult>& result) {
  if (!result) return std::unexpected(result.error());
  return result->value();
}

}  // namespace zelo::openapi
