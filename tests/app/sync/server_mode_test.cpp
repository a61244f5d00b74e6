#include "app/core/sync/server_mode.h"

#include "support/sync/sync_fixture.h"

using namespace quorvel;
using namespace synctest;

namespace {

class ServerModeTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    settings.setString("computer_name", "Stage");
    settings.setString("instance_uuid", "u-stage");
    serverUdp = makeUdp("10.0.0.1");
    server = std::make_unique<ServerMode>(*serverUdp, settings, log, clock);
    peerUdp = makeUdp("10.0.0.2");
    peerUdp->initialize();
    peerSub = peerUdp->messages().subscribe([this](const SyncMessage& m) { received.push_back(m); });
  }
  void TearDown() override {
    peerSub.cancel();
    server.reset();
    serverUdp.reset();
    peerUdp.reset();
    SyncTest::TearDown();
  }
  void start() {
    ServerCallbacks cb;
    cb.getDuration = [this]() { return duration; };
    cb.getPlayState = [this]() -> std::optional<SyncPlaybackState> {
      ++playStateReads;
      return state;
    };
    cb.getPosition = [this]() { return position; };
    cb.onClockSyncRequest = [this](const QString& ip) { clockClients.push_back(ip); };
    runOnClock(server->start(cb));
  }
  std::vector<SyncMessage> receivedOf(int command) const {
    std::vector<SyncMessage> out;
    for (const auto& m : received)
      if (m.command() == command) out.push_back(m);
    return out;
  }

  MemorySyncSettings settings;
  std::unique_ptr<UdpService> serverUdp, peerUdp;
  std::unique_ptr<ServerMode> server;
  qv::Subscription peerSub;
  std::vector<SyncMessage> received;
  std::vector<QString> clockClients;
  int64_t duration = 60'000;
  std::optional<int64_t> position = 1000;
  SyncPlaybackState state = SyncPlaybackState::playing;
  int playStateReads = 0;
};

TEST_F(ServerModeTest, AnnouncesAtStartAndEveryFiveSeconds) {
  start();
  settle();
  ASSERT_EQ(receivedOf(201).size(), 1u);
  EXPECT_EQ(receivedOf(201)[0].data(), "Stage\tu-stage\t60000\t1\tlinux");
  EXPECT_EQ(log.countSync("Server started"), 1);
  clock.advance(10'000);
  EXPECT_EQ(receivedOf(201).size(), 3u);
  // A poll is answered by unicast to the poller.
  peerUdp->broadcast(SyncMessage::serverPoll());
  settle();
  EXPECT_EQ(receivedOf(201).size(), 4u);
  EXPECT_EQ(bus->sent().back().toIp, "10.0.0.2");
}

TEST_F(ServerModeTest, PositionBroadcastsOnlyWhilePlayingWithVideo) {
  start();
  clock.advance(1000);
  auto positions = receivedOf(312);
  ASSERT_EQ(positions.size(), 5u);
  auto d = TimestampedPositionData::fromMessage(positions.back());
  EXPECT_EQ(d.positionMs, 1000);
  EXPECT_EQ(d.durationMs, 60'000);
  EXPECT_TRUE(d.positionValid);
  EXPECT_FALSE(d.sceneIndex.has_value());
  EXPECT_EQ(d.serverTimestamp, clock.wallNowMs());

  received.clear();
  state = SyncPlaybackState::paused;
  clock.advance(1000);
  EXPECT_TRUE(receivedOf(312).empty());
  state = SyncPlaybackState::playing;
  clock.advance(200);
  EXPECT_EQ(receivedOf(312).size(), 1u);

  // The content changes: one tick is skipped, the next carries the new duration.
  received.clear();
  duration = 30'000;
  clock.advance(200);
  EXPECT_TRUE(receivedOf(312).empty());
  clock.advance(200);
  ASSERT_EQ(receivedOf(312).size(), 1u);
  EXPECT_EQ(TimestampedPositionData::fromMessage(receivedOf(312)[0]).durationMs, 30'000);

  // No video: no positions, announces carry 0.
  received.clear();
  duration = 0;
  clock.advance(5000);
  EXPECT_TRUE(receivedOf(312).empty());
  ASSERT_FALSE(receivedOf(201).empty());
  EXPECT_EQ(ServerAnnounceData::fromMessage(receivedOf(201).back()).durationMs, 0);
}

TEST_F(ServerModeTest, ClockRequestsAreAnsweredAndReported) {
  start();
  peerUdp->sendTo(SyncMessage::clockSyncRequest(123), "10.0.0.1");
  peerUdp->sendTo(SyncMessage(310, "not-a-number"), "10.0.0.1");
  settle();
  auto answers = receivedOf(311);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(ClockSyncResponseData::fromMessage(answers[0]).clientTime, 123);
  EXPECT_EQ(ClockSyncResponseData::fromMessage(answers[0]).serverTime, clock.wallNowMs());
  EXPECT_EQ(ClockSyncResponseData::fromMessage(answers[1]).clientTime, 0);
  EXPECT_EQ(clockClients, (std::vector<QString>{"10.0.0.2", "10.0.0.2"}));

  // A command of 2^32 + 310 is no clock request, and a client time beyond the ms range gets no
  // answer either: both are dropped with one log line each.
  auto raw = bus->createSocket("10.0.0.3");
  ASSERT_FALSE(raw->bind(9201));
  raw->send("4294967606|123", "10.0.0.1", 9201);
  peerUdp->sendTo(SyncMessage(310, "9223372036854775807"), "10.0.0.1");
  settle();
  EXPECT_EQ(receivedOf(311).size(), 2u);
  EXPECT_EQ(clockClients.size(), 2u);
  EXPECT_EQ(log.countConsoleStartingWith("Error parsing UDP message: "), 2);

  peerUdp->sendTo(SyncMessage(300, ""), "10.0.0.1");
  settle();
  ASSERT_EQ(receivedOf(301).size(), 1u);
  EXPECT_EQ(receivedOf(301)[0].data(), "1000\tPLAY");
}

TEST_F(ServerModeTest, TransportAndSceneBroadcasts) {
  runOnClock(server->broadcastIntervalSceneChange(2));  // not running: nothing
  EXPECT_FALSE(server->currentSceneIndex.has_value());
  start();
  received.clear();
  runOnClock(server->broadcastPlaybackState(SyncPlaybackState::paused, 4000));
  runOnClock(server->broadcastPlaybackState(SyncPlaybackState::playing));
  settle();
  auto states = receivedOf(302);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].data(), "SEEK:4000");
  EXPECT_EQ(states[1].data(), "PLAY");
  EXPECT_EQ(log.lastSync("Broadcast state change")->data["state"].toString(), "PLAY");

  const int64_t t0 = clock.wallNowMs();
  bus->clearSent();
  runOnClock(server->broadcastIntervalSceneChange(3));
  EXPECT_EQ(server->currentSceneIndex, 3);
  EXPECT_EQ(bus->countSent(320), 3);
  EXPECT_GE(clock.wallNowMs() - t0, 100);
  EXPECT_EQ(log.countSync("Broadcast interval scene change (burst)"), 1);
  clock.advance(200);
  EXPECT_EQ(TimestampedPositionData::fromMessage(receivedOf(312).back()).sceneIndex, 3);

  server->stop();
  received.clear();
  clock.advance(10'000);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(log.countSync("Server stopped"), 1);
}

// A new scene's clients wait for its first position to start it on the server's frame: it goes
// out within a few tens of ms of the scene playing, not at the next 200 ms tick (nor the one
// after, when the new clip's length skips one), and then the tick goes on alone. A scene that
// never plays is not looked for beyond the watch.
TEST_F(ServerModeTest, ANewScenesFirstPositionGoesOutAsSoonAsItPlays) {
  start();
  clock.advance(1000);                // playing the old scene: its length is known
  state = SyncPlaybackState::paused;  // a Go Live bringing its outputs up
  received.clear();
  runOnClock(server->broadcastIntervalSceneChange(1));
  clock.advance(130);
  EXPECT_TRUE(receivedOf(312).empty());
  state = SyncPlaybackState::playing;
  duration = 30'000;
  position = 0;
  const int64_t playsAt = clock.wallNowMs();
  clock.advance(60);
  auto positions = receivedOf(312);
  ASSERT_EQ(positions.size(), 1u);
  const auto first = TimestampedPositionData::fromMessage(positions[0]);
  EXPECT_LE(first.serverTimestamp - playsAt, 40);
  EXPECT_EQ(first.sceneIndex, 1);
  EXPECT_EQ(first.durationMs, 30'000);
  received.clear();
  clock.advance(1000);
  EXPECT_EQ(receivedOf(312).size(), 5u) << "then five a second, as before";

  state = SyncPlaybackState::paused;
  runOnClock(server->broadcastIntervalSceneChange(2));
  clock.advance(10'000);
  playStateReads = 0;
  clock.advance(1000);
  EXPECT_EQ(playStateReads, 5) << "the watch for a scene that never played has ended";
}

}  // namespace
