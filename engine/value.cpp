#include "engine/value.h"

#include <sstream>

namespace qv {

std::optional<int64_t> Value::toInt64() const {
  if (isInt32()) return asInt32();
  if (isInt64()) return asInt64();
  return std::nullopt;
}

std::optional<double> Value::toDouble() const {
  if (isDouble()) return asDouble();
  // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
  if (auto i = toInt64()) return static_cast<double>(*i);
  return std::nullopt;
}

const Value* Value::find(const std::string& key) const {
  if (!isMap()) return nullptr;
  const auto& m = asMap();
  auto it = m.find(key);
  // Points into this Value's own map, so it lasts only while that entry does. A key stored with a
  // null value still gives a pointer, not nullptr.
  return it == m.end() ? nullptr : &it->second;
}

const char* kindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int32: return "int32";
    case Value::Kind::Int64: return "int64";
    case Value::Kind::Double: return "double";
    case Value::Kind::String: return "string";
    case Value::Kind::Bytes: return "bytes";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "map";
  }
  return "?";
}

namespace {
void write(std::ostringstream& os, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: os << "null"; break;
    case Value::Kind::Bool: os << (v.asBool() ? "true" : "false"); break;
    case Value::Kind::Int32: os << v.asInt32(); break;
    // The suffix keeps the widths apart: 7 is an int32, 7L an int64.
    case Value::Kind::Int64: os << v.asInt64() << "L"; break;
    // Default stream precision, six significant digits: 0.1234567 shows as 0.123457, and 2.0 as 2,
    // just like an int32.
    case Value::Kind::Double: os << v.asDouble(); break;
    case Value::Kind::String: os << '"' << v.asString() << '"'; break;
    case Value::Kind::Bytes: os << "bytes[" << v.asBytes().size() << "]"; break;
    case Value::Kind::List: {
      os << '[';
      bool first = true;
      for (const auto& e : v.asList()) {
        if (!first) os << ", ";
        first = false;
        write(os, e);
      }
      os << ']';
      break;
    }
    case Value::Kind::Map: {
      os << '{';
      bool first = true;
      // std::map iterates in key order, so equal maps give equal text.
      for (const auto& [k, e] : v.asMap()) {
        if (!first) os << ", ";
        first = false;
        os << k << ": ";
        write(os, e);
      }
      os << '}';
      break;
    }
  }
}
}  // namespace

std::string Value::debugString() const {
  std::ostringstream os;
  write(os, *this);
  return os.str();
}

}  // namespace qv
