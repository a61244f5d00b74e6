// The standard binary codec of the channels. Every value is copied into bytes on one side and
// decoded into a fresh value on the other, so neither side holds references into the other.
//
// Layout (little endian): a kind byte, then the payload.
//   0 null, 1 true, 2 false, 3 int32 (4 bytes), 4 int64 (8 bytes), 6 double (8 bytes),
//   7 string (size, UTF-8), 8 bytes (size, raw), 12 list (size, values), 13 map (size, key
//   string value + value, ...). A size below 254 is one byte; 254 is followed by a uint16 and
//   255 by a uint32.
// Integers: written as int32 when the value fits in 32 bits and as int64 only otherwise, whichever
// width the value held; so an int64 value that fits arrives as int32 on the other side.
// Method call: the method name as a string value, then the argument value.
// Envelope: 0 + result value (success); 1 + code + message + details (error); an empty message
// means "not implemented".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "engine/export.h"
#include "engine/value.h"

namespace qv {

struct MethodCall {
  std::string method;
  Value arguments;
  // Typed argument access for handlers: nullptr when the arguments are not a map or lack the key.
  const Value* arg(const std::string& key) const { return arguments.find(key); }
};

struct MethodError {
  std::string code;
  std::string message;
  Value details;
};

// One answer to a method call.
struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  Value value;        // Success
  MethodError error;  // Error

  bool ok() const { return kind == Kind::Success; }
  static MethodResponse success(Value v) { return {Kind::Success, std::move(v), {}}; }
  static MethodResponse failure(std::string code, std::string message, Value details = {}) {
    return {Kind::Error, {}, {std::move(code), std::move(message), std::move(details)}};
  }
  static MethodResponse notImplemented() { return {}; }
};

class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class QV_ENGINE_API StandardCodec {
 public:
  static Bytes encode(const Value& v);
  // Throws CodecError on truncated or malformed input, or trailing bytes.
  static Value decode(const uint8_t* data, size_t size);
  static Value decode(const Bytes& b) { return decode(b.data(), b.size()); }

  static Bytes encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(const Bytes& b);

  static Bytes encodeResponse(const MethodResponse& r);
  static MethodResponse decodeResponse(const Bytes& b);
};

}  // namespace qv
