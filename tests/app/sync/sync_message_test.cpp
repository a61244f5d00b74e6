#include "app/core/sync/sync_message.h"

#include "support/qv_test.h"

using namespace quorvel;

namespace {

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
    EXPECT_EQ(m.senderAddress(), "10.0.0.2");
    EXPECT_EQ(m.senderPort(), 9201);
  }
}

TEST(SyncMessageTest, MalformedUtf8IsDroppedAndValidUtf8Decodes) {
  EXPECT_FALSE(SyncMessage::parseDatagram(QByteArray("201|\xff\xfe", 6), "1.2.3.4", 1).has_value());
  auto m = SyncMessage::parseDatagram(QString("201|Bühne\tu\t0\t1\tlinux").toUtf8(), "1.2.3.4", 1);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(ServerAnnounceData::fromMessage(*m).name, QString("Bühne"));
}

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

TEST(SyncMessageTest, AnnounceParsingDefaults) {
  auto a = ServerAnnounceData::fromMessage(SyncMessage(201, "Stage\tu-1\t60000\t1\tlinux", "10.0.0.5", 9201));
  EXPECT_EQ(a.name, "Stage");
  EXPECT_EQ(a.uuid, "u-1");
  EXPECT_EQ(a.durationMs, 60000);
  EXPECT_EQ(a.ip, "10.0.0.5");
  EXPECT_EQ(a.wireFormatVersion, 1);
  EXPECT_EQ(a.platform, QString("linux"));

  auto three = ServerAnnounceData::fromMessage(SyncMessage(201, "Stage\tu-1\tnope", "10.0.0.5", 9201));
  EXPECT_EQ(three.durationMs, 0);
  EXPECT_FALSE(three.wireFormatVersion.has_value());
  EXPECT_FALSE(three.platform.has_value());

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

  auto p = TimestampedPositionData::fromMessage(SyncMessage(312, "1000\t500\tplay\tTRUE\t60000\t2"));
  EXPECT_EQ(p.serverTimestamp, 1000);
  EXPECT_EQ(p.positionMs, 500);
  EXPECT_EQ(p.state, SyncPlaybackState::playing);
  EXPECT_TRUE(p.positionValid);
  EXPECT_EQ(p.durationMs, 60000);
  EXPECT_EQ(p.sceneIndex, 2);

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
  ServerInfo s("Stage", "10.0.0.1", "linux", "u-1", 65000, 1);
  EXPECT_EQ(s.lastSeen().toMSecsSinceEpoch(), clock.wallNowMs());
  clock.advance(30'000);
  EXPECT_FALSE(s.isStale());
  clock.advance(1);
  EXPECT_TRUE(s.isStale());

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

TEST(ServerInfoFormat, FormattedDuration) {
  struct Case {
    int64_t ms;
    QString text;
  } cases[] = {{0, "No video"}, {-5, "No video"}, {65'000, "1:05"}, {3'725'000, "1:02:05"},
               {999, "0:00"},   {600'000, "10:00"}, {36'000'000, "10:00:00"}};
  for (const auto& c : cases) {
    ServerInfo s("n", "ip", "linux", "u", c.ms, 1, QDateTime::fromMSecsSinceEpoch(0));
    EXPECT_EQ(s.formattedDuration(), c.text) << c.ms;
  }
}

}  // namespace
