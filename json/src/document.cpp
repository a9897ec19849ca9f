#include "zelo/json/document.hpp"

#include <bit>

namespace zelo::json {

Node::Elements Node::elements() const { return Elements(Node(document_, index_ + 1), Node(document_, after())); }

Value Node::to_value() const {
  const Document::Entry& entry = document_->nodes_[index_];
  switch (entry.kind()) {
    case Kind::Null:
      return Value(nullptr);
    case Kind::False:
      return Value(false);
    case Kind::True:
      return Value(true);
    case Kind::Unsigned:
      return Value(entry.a);
    case Kind::Signed:
      return Value(static_cast<std::int64_t>(entry.a));
    case Kind::Double:
      return Value(std::bit_cast<double>(entry.a));
    case Kind::String:
      return Value(std::string(string()));
    case Kind::Array: {
      Value::array_t array;
      array.reserve(entry.a);
      for (Node element : elements()) array.push_back(element.to_value());
      return Value(std::move(array));
    }
    case Kind::Object: {
      // A name given twice keeps its first place and its last value.
      Value::object_t object;
      object.reserve(entry.a);
      for (const Member member : members()) object.insert_or_assign(std::string(member.name), member.value.to_value());
      return Value(std::move(object));
    }
  }
  return Value(nullptr);
}

}  // namespace zelo::json
