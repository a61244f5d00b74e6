/*
 * Turns values, method calls and their answers into bytes and back. Each encode call fills a fresh
 * Writer, recursing through lists and maps, and moves its buffer out; each decode call walks a
 * Reader once over the caller's bytes, in the order they were written. The two sides mirror each
 * other, so a change to a tag, a size form or a field order has to be made in both. Malformed
 * input ends in a CodecError, and so do bytes left over after the expected content.
 */
#include "engine/codec.h"

#include <climits>
#include <cstring>

namespace qv {
namespace {

// These numbers are the bytes on the wire, so renumbering one breaks the exchange with a peer that
// keeps the old table. Reader refuses the numbers left out here, such as 5.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kString = 7,
  kBytes = 8,
  kList = 12,
  kMap = 13
};

// Nesting deeper than this is refused, so a hostile message cannot exhaust the stack.
constexpr int kMaxDepth = 512;

class Writer {
 public:
  Bytes out;
  void byte(uint8_t b) { out.push_back(b); }
  template <typename T>
  void raw(T v) {
    uint8_t buf[sizeof(T)];
    // Copies in host byte order, which gives the little-endian layout on a little-endian host.
    std::memcpy(buf, &v, sizeof(T));
    out.insert(out.end(), buf, buf + sizeof(T));
  }
  void size(size_t n) {
    // 254 and 255 announce a wider size, so one byte holds at most 253: 254 becomes FE FE 00, and
    // 65536 becomes FF 00 00 01 00.
    if (n < 254) {
      byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw<uint16_t>(static_cast<uint16_t>(n));
    } else {
      if (n > 0xffffffffu) throw CodecError("value too large to encode");
      byte(255);
      raw<uint32_t>(static_cast<uint32_t>(n));
    }
  }
  // The width rule of the seam: an integer goes out as int32 whenever it fits and as int64 only
  // otherwise, whatever width the sender held it in. Receivers written for the narrow width (fit
  // modes, fade durations, bounds) then read every value the other side can mean.
  void integer(int64_t v) {
    // An Int64 value of 5 leaves as 03 05 00 00 00, while 2147483648, one above the int32 range,
    // takes tag 4 and eight bytes.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      byte(kInt32);
      raw<int32_t>(static_cast<int32_t>(v));
    } else {
      byte(kInt64);
      raw<int64_t>(v);
    }
  }
  void str(const std::string& s) {
    size(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null: byte(kNull); break;
      case Value::Kind::Bool: byte(v.asBool() ? kTrue : kFalse); break;
      case Value::Kind::Int32:
        byte(kInt32);
        raw<int32_t>(v.asInt32());
        break;
      case Value::Kind::Int64: integer(v.asInt64()); break;
      case Value::Kind::Double:
        byte(kDouble);
        raw<double>(v.asDouble());
        break;
      case Value::Kind::String:
        byte(kString);
        str(v.asString());
        break;
      case Value::Kind::Bytes: {
        byte(kBytes);
        const auto& b = v.asBytes();
        size(b.size());
        out.insert(out.end(), b.begin(), b.end());
        break;
      }
      case Value::Kind::List:
        byte(kList);
        size(v.asList().size());
        for (const auto& e : v.asList()) value(e);
        break;
      case Value::Kind::Map:
        byte(kMap);
        size(v.asMap().size());
        for (const auto& [k, e] : v.asMap()) {
          // The key goes out as size and text with no kind byte, and Reader takes it back with
          // str() rather than value().
          str(k);
          value(e);
        }
        break;
    }
  }
};

// Borrows the buffer, which must outlive the Reader; the strings and byte blocks it returns are
// copies. pos_ moves only after need() has passed, so it never exceeds n_.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool atEnd() const { return pos_ == n_; }
  uint8_t byte() {
    need(1);
    return d_[pos_++];
  }
  template <typename T>
  T raw() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, d_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  size_t size() {
    uint8_t b = byte();
    if (b < 254) return b;
    if (b == 254) return raw<uint16_t>();
    return raw<uint32_t>();
  }
  std::string str() {
    size_t n = size();
    need(n);
    std::string s(reinterpret_cast<const char*>(d_ + pos_), n);
    pos_ += n;
    return s;
  }
  Value value(int depth = 0) {
    // The outermost value has depth 0, so a value inside 512 containers is still read and one
    // inside 513 throws.
    if (depth > kMaxDepth) throw CodecError("value nested too deeply");
    uint8_t tag = byte();
    switch (tag) {
      case kNull: return Value();
      case kTrue: return Value(true);
      case kFalse: return Value(false);
      case kInt32: return Value(raw<int32_t>());
      case kInt64: return Value(raw<int64_t>());
      case kDouble: return Value(raw<double>());
      case kString: return Value(str());
      case kBytes: {
        size_t n = size();
        need(n);
        Bytes b(d_ + pos_, d_ + pos_ + n);
        pos_ += n;
        return Value(std::move(b));
      }
      case kList: {
        size_t n = size();
        need(n);  // every element takes at least one byte
        ValueList l;
        l.reserve(n);
        for (size_t i = 0; i < n; ++i) l.push_back(value(depth + 1));
        return Value(std::move(l));
      }
      case kMap: {
        size_t n = size();
        // An entry takes at least two bytes, the key's size and the value's kind, so an impossible
        // count fails before the loop.
        need(n * 2);
        ValueMap m;
        for (size_t i = 0; i < n; ++i) {
          std::string k = str();
          // When a key repeats, the later value replaces the earlier one.
          m[std::move(k)] = value(depth + 1);
        }
        return Value(std::move(m));
      }
      default: throw CodecError("unknown value kind " + std::to_string(tag));
    }
  }

 private:
  void need(size_t k) {
    // Compares with what is left instead of adding k to pos_, since that sum could wrap around for
    // a huge k.
    if (k > n_ - pos_) throw CodecError("message truncated");
  }
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace

Bytes StandardCodec::encode(const Value& v) {
  Writer w;
  w.value(v);
  return std::move(w.out);
}

Value StandardCodec::decode(const uint8_t* data, size_t size) {
  Reader r(data, size);
  Value v = r.value();
  if (!r.atEnd()) throw CodecError("trailing bytes after value");
  return v;
}

Bytes StandardCodec::encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.value(Value(call.method));
  w.value(call.arguments);
  return std::move(w.out);
}

MethodCall StandardCodec::decodeMethodCall(const Bytes& b) {
  Reader r(b.data(), b.size());
  Value name = r.value();
  if (!name.isString()) throw CodecError("method name is not a string");
  // A call without arguments still carries a null byte here; a message that ends after the name
  // throws as truncated.
  Value args = r.value();
  if (!r.atEnd()) throw CodecError("trailing bytes after method call");
  return {name.asString(), std::move(args)};
}

Bytes StandardCodec::encodeResponse(const MethodResponse& resp) {
  Writer w;
  switch (resp.kind) {
    // Writes nothing: the empty message is itself the answer.
    case MethodResponse::Kind::NotImplemented: break;
    case MethodResponse::Kind::Success:
      w.byte(0);
      w.value(resp.value);
      break;
    case MethodResponse::Kind::Error:
      w.byte(1);
      w.value(Value(resp.error.code));
      // An empty message travels as null, and decodeResponse turns null back into an empty string.
      w.value(resp.error.message.empty() ? Value() : Value(resp.error.message));
      w.value(resp.error.details);
      break;
  }
  return std::move(w.out);
}

MethodResponse StandardCodec::decodeResponse(const Bytes& b) {
  // Has to come before the first read, which would throw on an empty buffer.
  if (b.empty()) return MethodResponse::notImplemented();
  Reader r(b.data(), b.size());
  uint8_t tag = r.byte();
  MethodResponse resp;
  if (tag == 0) {
    resp = MethodResponse::success(r.value());
  } else if (tag == 1) {
    // Read in separate statements because the evaluation order of function arguments is
    // unspecified, and the fields must be taken in wire order.
    Value code = r.value();
    Value msg = r.value();
    Value details = r.value();
    if (!code.isString()) throw CodecError("error code is not a string");
    resp =
        MethodResponse::failure(code.asString(), msg.isString() ? msg.asString() : std::string(), std::move(details));
  } else {
    throw CodecError("unknown envelope");
  }
  if (!r.atEnd()) throw CodecError("trailing bytes after envelope");
  return resp;
}

}  // namespace qv
