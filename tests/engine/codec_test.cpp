/*
 * Encodes values, method calls and response envelopes to bytes and decodes them again, checking
 * that what comes back matches. The kind is compared as well as the value, because the codec picks
 * an integer's width by its size and not by the type the sender held. Damaged input must end in a
 * CodecError, whether it is cut short, too long or makes claims its bytes cannot back.
 */
#include "engine/codec.h"

#include <cmath>
#include <limits>

#include "support/qv_test.h"

using qv::Value;
using qv::ValueList;
using qv::ValueMap;

// Each case must come back with an equal value and the same kind.
TEST(Codec, RoundTripsEveryKind) {
  std::string longText(70000, 'x');  // exercises the 32-bit size form
  ValueMap nested{{"a", Value(int32_t{1})}, {"b", Value(ValueList{Value(), Value(2.5)})}};
  // The int64 cases here lie outside the int32 range on purpose: a small int64 would come back as
  // int32 and fail the kind check. The 300-character string is too long for its size to fit in one
  // byte.
  std::vector<Value> cases = {
      Value(),
      Value(true),
      Value(false),
      Value(int32_t{0}),
      Value(int32_t{-7}),
      Value(std::numeric_limits<int32_t>::max()),
      Value(std::numeric_limits<int64_t>::min()),
      Value(3.25),
      Value(-0.0),
      Value(std::string()),
      Value("Grüße ✓"),
      Value(std::string(300, 'y')),
      Value(longText),
      Value(qv::Bytes{0, 1, 255}),
      Value(ValueList{}),
      Value(ValueList{Value(int32_t{1}), Value(int64_t{1} << 40), Value("1")}),
      Value(ValueMap{}),
      Value(nested),
  };
  for (const auto& v : cases) {
    auto bytes = qv::StandardCodec::encode(v);
    Value back = qv::StandardCodec::decode(bytes);
    EXPECT_EQ(back, v) << v.debugString();
    EXPECT_EQ(back.kind(), v.kind()) << v.debugString();
  }
  // NaN survives as NaN.
  auto nan = qv::StandardCodec::decode(qv::StandardCodec::encode(Value(std::nan(""))));
  // Tested apart from the list because NaN is not equal to itself, so the equality check there
  // could not pass.
  EXPECT_TRUE(std::isnan(nan.asDouble()));
}

// Whatever width a sender holds an integer in, it travels as int32 when it fits and as int64 only
// otherwise; a receiver that reads 32-bit fields sees every value the sender can mean.
TEST(Codec, WritesAnIntegerAsInt32WhenItFitsAndAsInt64OnlyOtherwise) {
  // Both limits are held as int64_t so that kMax32 + 1 and kMin32 - 1 below are computed without
  // overflow.
  constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  struct Case {
    Value sent;
    Value received;
    // An int32 takes 1 + 4 = 5 bytes and an int64 takes 1 + 8 = 9, so the size alone tells which
    // form was written.
    size_t bytes;  // kind byte + payload
  } cases[] = {
      {Value(int64_t{0}), Value(int32_t{0}), 5},
      {Value(int64_t{1}), Value(int32_t{1}), 5},
      {Value(int64_t{-1}), Value(int32_t{-1}), 5},
      {Value(kMax32), Value(static_cast<int32_t>(kMax32)), 5},
      {Value(kMin32), Value(static_cast<int32_t>(kMin32)), 5},
      {Value(kMax32 + 1), Value(kMax32 + 1), 9},
      {Value(kMin32 - 1), Value(kMin32 - 1), 9},
      {Value(std::numeric_limits<int64_t>::max()), Value(std::numeric_limits<int64_t>::max()), 9},
      {Value(std::numeric_limits<int64_t>::min()), Value(std::numeric_limits<int64_t>::min()), 9},
      {Value(static_cast<int32_t>(kMax32)), Value(static_cast<int32_t>(kMax32)), 5},
  };
  for (const auto& c : cases) {
    const auto bytes = qv::StandardCodec::encode(c.sent);
    EXPECT_EQ(bytes.size(), c.bytes) << c.sent.debugString();
    const Value back = qv::StandardCodec::decode(bytes);
    EXPECT_EQ(back, c.received) << c.sent.debugString();
    // Kept apart from the equality check so that the width is tested in its own right.
    EXPECT_EQ(back.kind(), c.received.kind()) << c.sent.debugString();
    // Inside maps and lists (how channel arguments travel) the rule is the same.
    const Value inMap = qv::StandardCodec::decode(qv::StandardCodec::encode(Value(ValueMap{{"k", c.sent}})));
    EXPECT_EQ(*inMap.find("k"), c.received) << c.sent.debugString();
    const Value inList = qv::StandardCodec::decode(qv::StandardCodec::encode(Value(ValueList{c.sent})));
    EXPECT_EQ(inList.asList().front(), c.received) << c.sent.debugString();
  }
}

TEST(Codec, RefusesMalformedInput) {
  auto good = qv::StandardCodec::encode(Value(ValueMap{{"key", Value("value")}}));
  // Tries every proper prefix, starting with the empty input at cut 0. None of them may decode to
  // a partial map.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    qv::Bytes part(good.begin(), good.begin() + cut);
    EXPECT_THROW(qv::StandardCodec::decode(part), qv::CodecError) << "cut at " << cut;
  }
  qv::Bytes trailing = good;
  // A complete value followed by one spare byte: decoding must use up the whole input, not stop
  // after the first value.
  trailing.push_back(0);
  EXPECT_THROW(qv::StandardCodec::decode(trailing), qv::CodecError);
  EXPECT_THROW(qv::StandardCodec::decode(qv::Bytes{99}), qv::CodecError);
  // A list claiming four billion elements in a few bytes is refused without allocating them.
  EXPECT_THROW(qv::StandardCodec::decode(qv::Bytes{12, 255, 0xff, 0xff, 0xff, 0xff}), qv::CodecError);
  // Deep nesting is refused rather than exhausting the stack.
  qv::Bytes deep(100000, 12);
  // Turns the buffer into pairs of 12 and 1, a list that claims one element, so 100,000 bytes
  // describe 50,000 lists inside each other.
  for (size_t i = 1; i < deep.size(); i += 2) deep[i] = 1;
  EXPECT_THROW(qv::StandardCodec::decode(deep), qv::CodecError);
}

// Takes a method call and the three kinds of response (success, error, not implemented) through
// their own encode and decode pairs.
TEST(Codec, MethodCallsAndEnvelopes) {
  qv::MethodCall call{"setVolume", Value(ValueMap{{"volume", Value(0.5)}})};
  auto back = qv::StandardCodec::decodeMethodCall(qv::StandardCodec::encodeMethodCall(call));
  EXPECT_EQ(back.method, "setVolume");
  EXPECT_EQ(back.arguments, call.arguments);

  // 2^33 does not fit in an int32, so the answer keeps its int64 width inside the envelope.
  auto ok = qv::StandardCodec::decodeResponse(
      qv::StandardCodec::encodeResponse(qv::MethodResponse::success(Value(int64_t{1} << 33))));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value, Value(int64_t{1} << 33));

  // Code, message and details travel as separate fields, and each must come back in its own place.
  auto err = qv::StandardCodec::decodeResponse(qv::StandardCodec::encodeResponse(
      qv::MethodResponse::failure("INVALID_ARGS", "Expected map argument", Value("d"))));
  EXPECT_EQ(err.kind, qv::MethodResponse::Kind::Error);
  EXPECT_EQ(err.error.code, "INVALID_ARGS");
  EXPECT_EQ(err.error.message, "Expected map argument");
  EXPECT_EQ(err.error.details, Value("d"));

  // Not implemented is a kind of its own rather than an error with a special code, so a caller can
  // tell a missing handler from a failed one.
  auto ni = qv::StandardCodec::decodeResponse(qv::StandardCodec::encodeResponse(qv::MethodResponse::notImplemented()));
  EXPECT_EQ(ni.kind, qv::MethodResponse::Kind::NotImplemented);
}
