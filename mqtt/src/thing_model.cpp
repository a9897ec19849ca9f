/*
 * Turns a model result into a ThingModel by walking every service's properties and events arrays,
 * keeping the first property and event of each code. parse_property reads one property's code,
 * name, access and type_spec, and normalises what a control needs: enums without values and ranges
 * that are not usable fall back to plain cases, and step and scale are forced into safe ranges.
 * Missing or wrongly typed members give empty text, zeros or defaults instead of failing.
 * describe_properties turns the result back into JSON, one object per property, with only the
 * fields that property's type uses.
 */
#include "thing_model.hpp"

#include <algorithm>

#include "members.hpp"

namespace zelo::mqtt {
namespace {

// Null for a missing member and for anything that is not an object, so callers chain lookups
// without checking the shape first.
const json::Value* member(const json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t integer_of(const json::Value& object, const char* name, std::int64_t fallback) {
  const json::Value* v = member(object, name);
  if (v == nullptr || !v->is_number()) return fallback;
  if (v->is_number_float()) {
    // Converting a double outside the integers' range (or NaN) is undefined: clamp it first.
    const double d = v->get<double>();
    // NaN fails d > -9.2e18 and d < 0, so it gives the fallback; large negatives give INT64_MIN.
    if (!(d > -9.2e18)) return d < 0 ? INT64_MIN : fallback;
    if (d > 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(d);
  }
  // An unsigned value above INT64_MAX would wrap when read as signed, so it is clamped.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
  return v->get<std::int64_t>();
}

PropertyType type_named(const std::string& name) {
  if (name == "bool") return PropertyType::Bool;
  if (name == "enum") return PropertyType::Enum;
  if (name == "value") return PropertyType::Value;
  if (name == "string") return PropertyType::String;
  if (name == "bitmap") return PropertyType::Bitmap;
  return PropertyType::Other;
}

// More bits than an integer holds cannot be set.
constexpr std::size_t kMaxBitmapLabels = 64;

Property parse_property(const json::Value& p) {
  Property property;
  property.code = text_member(p, "code");
  property.name = text_member(p, "name");
  // Any 'w' in access_mode counts, so "rw" and "wr" are both writable.
  property.writable = text_member(p, "access_mode").find('w') != std::string::npos;
  // The property's type, range and scale; a property without them reads as untyped.
  static const json::Value untyped = json::Value::object();
  const json::Value* type = member(p, "type_spec");
  // A missing or non-object type_spec reads as an empty object, so every lookup below falls back
  // to its default.
  const json::Value& s = type != nullptr && type->is_object() ? *type : untyped;
  property.type_name = text_member(s, "type");
  property.type = type_named(property.type_name);
  if (const json::Value* range = member(s, "range"); range != nullptr && range->is_array()) {
    for (const json::Value& item : *range) {
      // Non-string range items are skipped.
      if (item.is_string()) property.range.push_back(item.get<std::string>());
    }
  }
  // An enum with no string values offers no choice, so it is treated as Other.
  if (property.type == PropertyType::Enum && property.range.empty()) property.type = PropertyType::Other;
  if (const json::Value* labels = member(s, "label"); labels != nullptr && labels->is_array()) {
    for (const json::Value& item : *labels) {
      if (property.labels.size() == kMaxBitmapLabels) break;
      // A non-string label is named by its position, e.g. the third entry becomes "bit 2".
      property.labels.push_back(item.is_string() ? item.get<std::string>()
                                                 : "bit " + std::to_string(property.labels.size()));
    }
  }
  const json::Value* min = member(s, "min");
  const json::Value* max = member(s, "max");
  if (min != nullptr && min->is_number() && max != nullptr && max->is_number()) {
    property.min = integer_of(s, "min", 0);
    property.max = integer_of(s, "max", 0);
    // Both ends must be numbers; min 5 and max 5 gives no range, and the next step zeroes both.
    property.has_range = property.min < property.max;
  }
  // One value only, or an inverted range: no range a control could offer.
  if (!property.has_range) property.min = property.max = 0;
  // A missing, zero or negative step becomes 1.
  property.step = std::max<std::int64_t>(1, integer_of(s, "step", 1));
  // Scale is held to 0 to 9, so scale 1 shows a raw 215 as 21.5.
  property.scale = static_cast<int>(std::clamp<std::int64_t>(integer_of(s, "scale", 0), 0, 9));
  property.unit = text_member(s, "unit");
  return property;
}

}  // namespace

const Property* ThingModel::find(std::string_view code) const {
  for (const Property& p : properties) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

ThingModel parse_thing_model(const json::Value& result) {
  ThingModel model;
  const json::Value* root = &result;
  json::Value parsed;
  // A "model" string is parsed as JSON text and read in place of the result; text that does not
  // parse gives an empty model.
  if (const json::Value* text = member(result, "model"); text != nullptr && text->is_string()) {
    auto value = json::parse(text->get<std::string>());
    if (!value) return model;
    parsed = std::move(*value);
    root = &parsed;
  }
  const json::Value* services = member(*root, "services");
  if (services == nullptr || !services->is_array()) return model;
  for (const json::Value& service : *services) {
    if (const json::Value* properties = member(service, "properties"); properties != nullptr && properties->is_array()) {
      for (const json::Value& p : *properties) {
        Property property = parse_property(p);
        // The first property of a code wins; later ones, even in other services, are dropped.
        if (!property.code.empty() && model.find(property.code) == nullptr) model.properties.push_back(std::move(property));
      }
    }
    if (const json::Value* events = member(service, "events"); events != nullptr && events->is_array()) {
      for (const json::Value& e : *events) {
        std::string code = text_member(e, "code");
        // Event codes are deduplicated the same way, first one kept.
        if (!code.empty() && std::find(model.events.begin(), model.events.end(), code) == model.events.end()) {
          model.events.push_back(std::move(code));
        }
      }
    }
  }
  return model;
}

json::Value describe_properties(const ThingModel& model) {
  json::Value out = json::Value::array();
  for (const Property& p : model.properties) {
    json::Value d = json::Value::object();
    d["code"] = p.code;
    d["name"] = p.name;
    d["access"] = p.writable ? "rw" : "ro";
    // Min and max appear only with a usable range, and unit only when present; other types add
    // nothing beyond the type.
    switch (p.type) {
      case PropertyType::Bool:
        d["type"] = "bool";
        break;
      case PropertyType::Enum:
        d["type"] = "enum";
        d["range"] = p.range;
        break;
      case PropertyType::Value:
        d["type"] = "value";
        if (p.has_range) {
          d["min"] = p.min;
          d["max"] = p.max;
        }
        d["step"] = p.step;
        d["scale"] = p.scale;
        if (!p.unit.empty()) d["unit"] = p.unit;
        break;
      case PropertyType::String:
        d["type"] = "string";
        break;
      case PropertyType::Bitmap:
        d["type"] = "bitmap";
        d["labels"] = p.labels;
        break;
      case PropertyType::Other:
        d["type"] = "other";
        break;
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace zelo::mqtt
