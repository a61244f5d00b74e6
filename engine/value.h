// A channel value: what crosses the seam between the host and the main program.
// int32 and int64 are distinct kinds; handlers act on the width they receive. On the wire the codec
// writes an integer as int32 whenever it fits (engine/codec.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/export.h"

namespace qv {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

class QV_ENGINE_API Value {
 public:
  enum class Kind { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };
  using Storage = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, Bytes, ValueList, ValueMap>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int32_t i) : v_(i) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(ValueList l) : v_(std::move(l)) {}
  Value(ValueMap m) : v_(std::move(m)) {}
  // Avoid silent conversions from other integer types: say which width is meant.
  Value(long long) = delete;
  Value(unsigned) = delete;
  Value(float) = delete;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt32() const { return kind() == Kind::Int32; }
  bool isInt64() const { return kind() == Kind::Int64; }
  bool isInt() const { return isInt32() || isInt64(); }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return kind() == Kind::String; }
  bool isBytes() const { return kind() == Kind::Bytes; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }

  // Strict accessors: throw std::bad_variant_access on another kind.
  bool asBool() const { return std::get<bool>(v_); }
  int32_t asInt32() const { return std::get<int32_t>(v_); }
  int64_t asInt64() const { return std::get<int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const Bytes& asBytes() const { return std::get<Bytes>(v_); }
  const ValueList& asList() const { return std::get<ValueList>(v_); }
  const ValueMap& asMap() const { return std::get<ValueMap>(v_); }
  ValueList& asList() { return std::get<ValueList>(v_); }
  ValueMap& asMap() { return std::get<ValueMap>(v_); }

  // Either integer width, widened; nullopt for any other kind.
  std::optional<int64_t> toInt64() const;
  // Any number as a double; nullopt for any other kind.
  std::optional<double> toDouble() const;

  // Map helpers: nullptr when this is not a map or the key is absent.
  const Value* find(const std::string& key) const;
  bool contains(const std::string& key) const { return find(key) != nullptr; }

  const Storage& storage() const { return v_; }
  bool operator==(const Value& o) const { return v_ == o.v_; }
  bool operator!=(const Value& o) const { return !(*this == o); }

  // A short readable form for logs and test failures.
  std::string debugString() const;

 private:
  Storage v_;
};

QV_ENGINE_API const char* kindName(Value::Kind k);

}  // namespace qv
