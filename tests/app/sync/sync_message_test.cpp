/*
 * Checks the text form of the sync protocol, which is a command number, a bar and then data that
 * is often tab-separated, together with the server record that is built from it. Text comes in
 * through parse, which yields a message even when the command is unreadable, or through
 * parseDatagram, which first refuses malformed UTF-8 and numbers outside their field's range.
 * Typed readers then turn a message's data into fields, with defaults for what is absent. The
 * factories go the opposite way, and their output is read back through parse. The server record's
 * staleness depends on the fixture's clock.
 */
#include "app/core/sync/sync_message.h"

#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Only the first bar separates, so "320|2|x" gives command 320 with data "2|x". Text without a bar
// is taken as the command alone, and a command that is no number becomes 0 while its data is kept.
TEST(SyncMessageTest, ParseSplitsCommandAndKeepsBarsInData) {
  struct Case {
    QString text;
    int command;
    QString data;
  } cases[] = {
      {"302|SEEK:1000", 302, "SEEK:1000"},
      {"320|2|x", 320, "2|x"},
      {"201", 201, ""},
      {"abc|foo", 0, "foo"},
      {"", 0, ""},
      {"312|", 312, ""},
  };
  for (const auto& c : cases) {
    SyncMessage m = SyncMessage::parse(c.text, "10.0.0.2", 9201);
    EXPECT_EQ(m.command(), c.command) << c.text.toStdString();
    EXPECT_EQ(m.data(), c.data) << c.text.toStdString();
    // The sender is not part of the text. The caller hands it in, and it is kept even where the
    // command could not be read.
    EXPECT_EQ(m.senderAddress(), "10.0.0.2");
    EXPECT_EQ(m.senderPort(), 9201);
  }
}

TEST(SyncMessageTest, MalformedUtf8IsDroppedAndValidUtf8Decodes) {
  // The length 6 covers the four characters of "201|" and the bytes 0xFF and 0xFE, which occur in
  // no valid UTF-8. The whole datagram is refused, although its command is readable.
  EXPECT_FALSE(SyncMessage::parseDatagram(QByteArray("201|\xff\xfe", 6), "1.2.3.4", 1).has_value());
  auto m = SyncMessage::parseDatagram(QString("201|Bühne\tu\t0\t1\tlinux").toUtf8(), "1.2.3.4", 1);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(ServerAnnounceData::fromMessage(*m).name, QString("Bühne"));
}

// A number outside its field's range drops the whole datagram (with the reason for the log): it
// is never wrapped into another value nor read as a default.
TEST(SyncMessageTest, OutOfRangeNumbersDropTheDatagram) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      // 2^32 + 310 used to wrap to a clock request.
      {"4294967606|123", "command out of range"},
      {"-2147483649|1", "command out of range"},
      {"99999999999999999999999|x", "command out of range"},
      {"2147483647|x", ""},  // the largest command: no role knows it, nobody answers
      // Scene index of a 320: 0 .. 2^31 - 1; 2^63 - 1 used to reach the scene change as -1.
      {"320|9223372036854775807", "field 1 of command 320 out of range"},
      {"320|2147483648", "field 1 of command 320 out of range"},
      {"320|-1", "field 1 of command 320 out of range"},
      {"320|2147483647", ""},
      {"320|0", ""},
      {"320|2|x", ""},  // no number at all: the handler ignores it
      // Times, positions and durations: at most 2^53 - 1 ms in magnitude.
      {"310|9007199254740992", "field 1 of command 310 out of range"},
      {"310|9007199254740991", ""},
      {"310|not-a-number", ""},
      {"311|1\t-9007199254740992", "field 2 of command 311 out of range"},
      {"311|-9007199254740991\t1", ""},
      {"302|SEEK:9223372036854775808", "field 1 of command 302 out of range"},
      {"302|SEEK:9007199254740991", ""},
      {"302|PLAY", ""},
      {"301|18446744073709551616\tPLAY", "field 1 of command 301 out of range"},
      {"312|1\t2\tPLAY\ttrue\t60000\t4294967298", "field 6 of command 312 out of range"},
      {"312|1\t2\tPLAY\ttrue\t9007199254740992\t1", "field 5 of command 312 out of range"},
      {"312|1\t-9223372036854775809\tPLAY\ttrue\t6\t1", "field 2 of command 312 out of range"},
      {"312|9007199254740991\t2\tPLAY\ttrue\t60000\t-2147483648", ""},
      {"312|1\t2\tPLAY\ttrue\t60000\tx", ""},
      // A version of 2^32 + 1 used to wrap to 1 and pass as compatible.
      {"201|S\tu\t60000\t4294967297\tlinux", "field 4 of command 201 out of range"},
      {"201|S\tu\t-9007199254740992\t1\tlinux", "field 3 of command 201 out of range"},
      {"201|S\tu\t60000\t2147483647\tlinux", ""},
      // Commands without numeric fields keep their text whatever it holds.
      {"330|99999999999999999999", ""},
      {"200|99999999999999999999", ""},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    QString error;
    auto m = SyncMessage::parseDatagram(text.toUtf8(), "10.0.0.1", 9201, &error);
    if (*c.error == 0) {
      EXPECT_TRUE(m.has_value()) << c.text << ": " << error.toStdString();
    } else {
      EXPECT_FALSE(m.has_value()) << c.text;
      // Only the start of the reason is compared, so the wording after the field and the command
      // can change without touching the table.
      EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << c.text << ": " << error.toStdString();
    }
  }
  // The typed readers never wrap either, whoever calls them.
  EXPECT_FALSE(TimestampedPositionData::fromMessage(SyncMessage(312, "1\t2\tPLAY\ttrue\t3\t4294967298")).sceneIndex);
  // The version is optional, so a number that does not fit leaves it empty. It then looks like an
  // announce without a version, not like one with version 1.
  EXPECT_FALSE(ServerAnnounceData::fromMessage(SyncMessage(201, "S\tu\t1\t4294967297")).wireFormatVersion);
  // The clock times are not optional: a number that does not fit reads as 0, the same value that a
  // missing field gives.
  EXPECT_EQ(ClockSyncResponseData::fromMessage(SyncMessage(311, "99999999999999999999\t5")).clientTime, 0);
  // parse has no way to refuse, so 2^32 + 310 becomes command 0, as unreadable text does, and not
  // 310.
  EXPECT_EQ(SyncMessage::parse("4294967606|123", "a", 1).command(), 0);
}

// The two failures are kept apart because parseDatagram treats them differently: an out-of-range
// number drops the datagram ("320|-1"), while text that is no number passes ("310|not-a-number").
// Spaces around the number and a leading plus are accepted; fractions, exponents and hex are not.
TEST(SyncMessageTest, IntegersAreReadStrictlyWithinTheirRange) {
  using K = SyncInt::Kind;
  struct Case {
    const char* text;
    // Both bounds are inclusive: INT64_MAX is still a number when max is INT64_MAX, and one more
    // is out of range.
    int64_t min, max;
    K kind;
    int64_t value;
  } cases[] = {
      {"42", 0, 100, K::number, 42},
      {" -7 ", -10, 10, K::number, -7},
      {"+5", 0, 10, K::number, 5},
      {"101", 0, 100, K::outOfRange, 0},
      {"-1", 0, 100, K::outOfRange, 0},
      {"9223372036854775807", INT64_MIN, INT64_MAX, K::number, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, K::number, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, K::outOfRange, 0},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, K::outOfRange, 0},
      {"184467440737095516160000", INT64_MIN, INT64_MAX, K::outOfRange, 0},
      {"", 0, 10, K::notNumber, 0},
      {"-", 0, 10, K::notNumber, 0},
      {"1.5", 0, 10, K::notNumber, 0},
      {"1e3", 0, 10000, K::notNumber, 0},
      {"0x10", 0, 100, K::notNumber, 0},
      {"\u0661", 0, 10, K::notNumber, 0},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const SyncInt v = readSyncInt(text, c.min, c.max);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    // The value column holds a filler 0 in the failing rows, so it is compared only where a number
    // was read.
    if (c.kind == K::number) {
      EXPECT_EQ(v.value, c.value) << c.text;
    }
  }
  // This reader takes no bounds and reports no kind. 2^63 is one above INT64_MAX, so the result is
  // empty instead of a wrapped negative number.
  EXPECT_EQ(parseSyncInt("9223372036854775808"), std::nullopt);
}

// The order on the wire differs from the order of the arguments: timestampedPosition takes the
// position 500 before the timestamp 1000 but sends "1000\t500", and positionResponse sends the
// time ahead of the state. An absent scene travels as -1, which the reader turns back into no
// scene. A state change with a position sends only "SEEK:5000", so the paused state passed with it
// does not reach the wire.
TEST(SyncMessageTest, FactoriesEncodeTheCommandTable) {
  struct Case {
    SyncMessage m;
    QString wire;
  } cases[] = {
      {SyncMessage::serverPoll(), "200|"},
      {SyncMessage::serverAnnounce("Stage", "u-1", 60000), "201|Stage\tu-1\t60000\t1\tlinux"},
      {SyncMessage::positionResponse(SyncPlaybackState::paused, 1234), "301|1234\tPAUSE"},
      {SyncMessage::playbackStateChange(SyncPlaybackState::playing), "302|PLAY"},
      {SyncMessage::playbackStateChange(SyncPlaybackState::stopped), "302|STOP"},
      {SyncMessage::playbackStateChange(SyncPlaybackState::paused, 5000), "302|SEEK:5000"},
      {SyncMessage::clockSyncRequest(1700000000123), "310|1700000000123"},
      {SyncMessage::clockSyncResponse(11, 22), "311|11\t22"},
      {SyncMessage::timestampedPosition(std::nullopt, SyncPlaybackState::playing, 500, 1000, 60000),
       "312|1000\t500\tPLAY\ttrue\t60000\t-1"},
      {SyncMessage::timestampedPosition(3, SyncPlaybackState::playing, 500, 1000, 60000),
       "312|1000\t500\tPLAY\ttrue\t60000\t3"},
      {SyncMessage::intervalSceneChange(2), "320|2"},
      {SyncMessage::configRequest("canvas,scenes"), "330|canvas,scenes"},
      {SyncMessage::configResponse("{\"a\":1}"), "331|{\"a\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.encode(), c.wire);
    // A message made by a factory has no sender yet; address and port are filled in on the
    // receiving side. That is why the round trip below compares only command and data.
    EXPECT_TRUE(c.m.senderAddress().isEmpty());
    EXPECT_EQ(c.m.senderPort(), 0);
    // Round trip through the wire keeps command and data.
    SyncMessage back = SyncMessage::parse(c.m.encode(), "a", 1);
    EXPECT_EQ(back.command(), c.m.command());
    EXPECT_EQ(back.data(), c.m.data());
  }
  EXPECT_EQ(SyncMessage(302, "PLAY", "1.2.3.4", 9201).toString(),
            "SyncMessage(command: 302, data: PLAY, from: 1.2.3.4:9201)");
}

// An announce may be shorter than five fields. The duration falls back to 0, whereas version and
// platform are left empty, so a reader can tell "not sent" from a real value.
TEST(SyncMessageTest, AnnounceParsingDefaults) {
  auto a = ServerAnnounceData::fromMessage(SyncMessage(201, "Stage\tu-1\t60000\t1\tlinux", "10.0.0.5", 9201));
  EXPECT_EQ(a.name, "Stage");
  EXPECT_EQ(a.uuid, "u-1");
  EXPECT_EQ(a.durationMs, 60000);
  // The address comes from the datagram's sender, not from a field in the data.
  EXPECT_EQ(a.ip, "10.0.0.5");
  EXPECT_EQ(a.wireFormatVersion, 1);
  EXPECT_EQ(a.platform, QString("linux"));

  // Three fields only, the last of them no number: the duration becomes 0, and the two fields that
  // are missing stay empty.
  auto three = ServerAnnounceData::fromMessage(SyncMessage(201, "Stage\tu-1\tnope", "10.0.0.5", 9201));
  EXPECT_EQ(three.durationMs, 0);
  EXPECT_FALSE(three.wireFormatVersion.has_value());
  EXPECT_FALSE(three.platform.has_value());

  // The trailing tab makes a fifth field that is present but blank. It counts as no platform, the
  // same as a missing field.
  auto emptyPlatform = ServerAnnounceData::fromMessage(SyncMessage(201, "S\tu\t1\t1\t", "x", 1));
  EXPECT_FALSE(emptyPlatform.platform.has_value());
  auto badVersion = ServerAnnounceData::fromMessage(SyncMessage(201, "S\tu\t1\tv2", "x", 1));
  EXPECT_FALSE(badVersion.wireFormatVersion.has_value());

  auto empty = ServerAnnounceData::fromMessage(SyncMessage(201, "", "x", 1));
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.uuid, "");
}

TEST(SyncMessageTest, ClockResponseAndPositionParsingDefaults) {
  auto c = ClockSyncResponseData::fromMessage(SyncMessage(311, "123\t456"));
  EXPECT_EQ(c.clientTime, 123);
  EXPECT_EQ(c.serverTime, 456);
  auto c2 = ClockSyncResponseData::fromMessage(SyncMessage(311, "x"));
  EXPECT_EQ(c2.clientTime, 0);
  EXPECT_EQ(c2.serverTime, 0);

  // State and validity flag are matched without regard to case, so "play" and "TRUE" work like
  // "PLAY" and "true".
  auto p = TimestampedPositionData::fromMessage(SyncMessage(312, "1000\t500\tplay\tTRUE\t60000\t2"));
  EXPECT_EQ(p.serverTimestamp, 1000);
  EXPECT_EQ(p.positionMs, 500);
  EXPECT_EQ(p.state, SyncPlaybackState::playing);
  EXPECT_TRUE(p.positionValid);
  EXPECT_EQ(p.durationMs, 60000);
  EXPECT_EQ(p.sceneIndex, 2);

  // Each field falls back on its own. An unknown state becomes stopped but leaves the flag true,
  // and a flag other than "true", such as "yes", is false. Scene -1, text and a missing field all
  // mean no scene, while 0 is a real scene index and must not be mistaken for none.
  struct Case {
    QString data;
    SyncPlaybackState state;
    bool valid;
    std::optional<int> scene;
  } cases[] = {
      {"1\t2\tPLAY\ttrue\t3\t-1", SyncPlaybackState::playing, true, std::nullopt},
      {"1\t2\tPLAY\ttrue\t3\tx", SyncPlaybackState::playing, true, std::nullopt},
      {"1\t2\tPLAY\ttrue\t3", SyncPlaybackState::playing, true, std::nullopt},
      {"1\t2\tPause\tyes\t3\t0", SyncPlaybackState::paused, false, 0},
      {"1\t2\tWHATEVER\ttrue", SyncPlaybackState::stopped, true, std::nullopt},
      {"1\t2", SyncPlaybackState::stopped, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = TimestampedPositionData::fromMessage(SyncMessage(312, c.data));
    EXPECT_EQ(d.state, c.state) << c.data.toStdString();
    EXPECT_EQ(d.positionValid, c.valid) << c.data.toStdString();
    EXPECT_EQ(d.sceneIndex, c.scene) << c.data.toStdString();
  }
  EXPECT_EQ(syncPlaybackStateFromMessage("stop"), SyncPlaybackState::stopped);
  EXPECT_EQ(syncPlaybackStateFromMessage("pause"), SyncPlaybackState::paused);
}

class ServerInfoTest : public qvtest::UserDirTest {};

TEST_F(ServerInfoTest, StalenessBoundaryAndCopyWith) {
  // No time is passed, so the record stamps itself with the current time, which here is the
  // fixture's clock.
  ServerInfo s("Stage", "10.0.0.1", "linux", "u-1", 65000, 1);
  EXPECT_EQ(s.lastSeen().toMSecsSinceEpoch(), clock.wallNowMs());
  clock.advance(30'000);
  // The limit is inclusive: at exactly 30,000 ms the server still counts as fresh, and one
  // millisecond later it is stale.
  EXPECT_FALSE(s.isStale());
  clock.advance(1);
  EXPECT_TRUE(s.isStale());

  // An empty argument keeps the old value, here platform and version. The uuid cannot be passed,
  // so a copy keeps its identity. The copy also gets a new last-seen time, which makes it fresh
  // although its source is already stale.
  ServerInfo c = s.copyWith("Stage 2", "10.0.0.9", std::nullopt, 1000, std::nullopt);
  EXPECT_EQ(c.uuid(), "u-1");
  EXPECT_EQ(c.name(), "Stage 2");
  EXPECT_EQ(c.ip(), "10.0.0.9");
  EXPECT_EQ(c.platform(), "linux");
  EXPECT_EQ(c.wireFormatVersion(), 1);
  EXPECT_FALSE(c.isStale());
  EXPECT_TRUE(c == s);  // equality is by uuid only
  EXPECT_FALSE(c == ServerInfo("Stage", "10.0.0.1", "linux", "u-2", 65000, 1));
  EXPECT_EQ(s.toString(), "ServerInfo(name: Stage, ip: 10.0.0.1, duration: 1:05)");
}

// Zero and negative durations mean no video. Milliseconds are cut off, so 999 gives "0:00". Hours
// appear only when there are some, and only then are the minutes padded: 3,725,000 ms is 1 h 2 min
// 5 s, hence "1:02:05".
TEST(ServerInfoFormat, FormattedDuration) {
  struct Case {
    int64_t ms;
    QString text;
  } cases[] = {{0, "No video"}, {-5, "No video"},   {65'000, "1:05"},        {3'725'000, "1:02:05"},
               {999, "0:00"},   {600'000, "10:00"}, {36'000'000, "10:00:00"}};
  for (const auto& c : cases) {
    ServerInfo s("n", "ip", "linux", "u", c.ms, 1, QDateTime::fromMSecsSinceEpoch(0));
    EXPECT_EQ(s.formattedDuration(), c.text) << c.ms;
  }
}

}  // namespace
