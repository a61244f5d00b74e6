#include "engine/codec.h"

#include <cmath>
#include <limits>

#include "support/qv_test.h"

using qv::Value;
using qv::ValueList;
using qv::ValueMap;

TEST(Codec, RoundTripsEveryKindAndKeepsIntegerWidths) {
  std::string longText(70000, 'x');  // exercises the 32-bit size form
  ValueMap nested{{"a", Value(int32_t{1})}, {"b", Value(ValueList{Value(), Value(2.5)})}};
  std::vector<Value> cases = {
      Value(),
      Value(true),
      Value(false),
      Value(int32_t{0}),
      Value(int32_t{-7}),
      Value(std::numeric_limits<int32_t>::max()),
      Value(int64_t{7}),
      Value(std::numeric_limits<int64_t>::min()),
      Value(3.25),
      Value(-0.0),
      Value(std::string()),
      Value("Grüße ✓"),
      Value(std::string(300, 'y')),
      Value(longText),
      Value(qv::Bytes{0, 1, 255}),
      Value(ValueList{}),
      Value(ValueList{Value(int32_t{1}), Value(int64_t{1}), Value("1")}),
      Value(ValueMap{}),
      Value(nested),
  };
  for (const auto& v : cases) {
    auto bytes = qv::StandardCodec::encode(v);
    Value back = qv::StandardCodec::decode(bytes);
    EXPECT_EQ(back, v) << v.debugString();
    EXPECT_EQ(back.kind(), v.kind()) << v.debugString();
  }
  // Same number, different widths: never equal after a round trip.
  EXPECT_NE(qv::StandardCodec::decode(qv::StandardCodec::encode(Value(int32_t{5}))), Value(int64_t{5}));
  // NaN survives as NaN.
  auto nan = qv::StandardCodec::decode(qv::StandardCodec::encode(Value(std::nan(""))));
  EXPECT_TRUE(std::isnan(nan.asDouble()));
}

TEST(Codec, RefusesMalformedInput) {
  auto good = qv::StandardCodec::encode(Value(ValueMap{{"key", Value("value")}}));
  for (size_t cut = 0; cut < good.size(); ++cut) {
    qv::Bytes part(good.begin(), good.begin() + cut);
    EXPECT_THROW(qv::StandardCodec::decode(part), qv::CodecError) << "cut at " << cut;
  }
  qv::Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_THROW(qv::StandardCodec::decode(trailing), qv::CodecError);
  EXPECT_THROW(qv::StandardCodec::decode(qv::Bytes{99}), qv::CodecError);
  // A list claiming four billion elements in a few bytes is refused without allocating them.
  EXPECT_THROW(qv::StandardCodec::decode(qv::Bytes{12, 255, 0xff, 0xff, 0xff, 0xff}), qv::CodecError);
  // Deep nesting is refused rather than exhausting the stack.
  qv::Bytes deep(100000, 12);
  for (size_t i = 1; i < deep.size(); i += 2) deep[i] = 1;
  EXPECT_THROW(qv::StandardCodec::decode(deep), qv::CodecError);
}

TEST(Codec, MethodCallsAndEnvelopes) {
  qv::MethodCall call{"setVolume", Value(ValueMap{{"volume", Value(0.5)}})};
  auto back = qv::StandardCodec::decodeMethodCall(qv::StandardCodec::encodeMethodCall(call));
  EXPECT_EQ(back.method, "setVolume");
  EXPECT_EQ(back.arguments, call.arguments);

  auto ok = qv::StandardCodec::decodeResponse(
      qv::StandardCodec::encodeResponse(qv::MethodResponse::success(Value(int64_t{9}))));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value, Value(int64_t{9}));

  auto err = qv::StandardCodec::decodeResponse(qv::StandardCodec::encodeResponse(
      qv::MethodResponse::failure("INVALID_ARGS", "Expected map argument", Value("d"))));
  EXPECT_EQ(err.kind, qv::MethodResponse::Kind::Error);
  EXPECT_EQ(err.error.code, "INVALID_ARGS");
  EXPECT_EQ(err.error.message, "Expected map argument");
  EXPECT_EQ(err.error.details, Value("d"));

  auto ni = qv::StandardCodec::decodeResponse(qv::StandardCodec::encodeResponse(qv::MethodResponse::notImplemented()));
  EXPECT_EQ(ni.kind, qv::MethodResponse::Kind::NotImplemented);
}
