#include "app/providers/network_sync/network_sync_notifier.h"

#include "app/core/sync/skewed_clock.h"
#include "support/sync/sync_fixture.h"

using namespace quorvel;
using namespace synctest;

namespace {

struct FakeLive : LiveOutputPorts {
  int64_t duration = 60'000;
  int64_t position = 0;
  bool playing = true;
  int corrections = 0;
  int64_t masterGroupDurationMs() const override { return duration; }
  int64_t playbackPositionMs() const override { return position; }
  bool isPlaying() const override { return playing; }
  void recordNetworkCorrection() override { ++corrections; }
};

// One machine: settings, the stability notifier, a live output and the network sync notifier,
// on its own address of the in-memory network and its own (possibly skewed) clock.
struct Machine {
  Machine(SyncTest& t, InMemoryDatagramBus& bus, RecordingSyncLog& log, qv::Clock& base, QString ip, QString name,
          double clockOffsetMs = 0)
      : clock(base, clockOffsetMs), stability(settings, log, clock) {
    settings.setString("computer_name", name);
    settings.setString("instance_uuid", "u-" + name);
    InMemoryDatagramBus* b = &bus;
    RecordingSyncLog* l = &log;
    qv::Clock* c = &clock;
    sync = std::make_unique<NetworkSyncNotifier>(
        settings, log, stability, live,
        [b, l, c, ip]() {
          return std::make_unique<UdpService>(
              *l, UdpServiceConfig{}, [b, ip]() { return b->createSocket(ip); }, *c);
        },
        clock);
    sync->onClockOffsetChanged = [this](std::optional<int64_t> o) { offsets.push_back(o); };
  }
  MemorySyncSettings settings;
  SkewedClock clock;
  SyncStabilityNotifier stability;
  FakeLive live;
  std::unique_ptr<NetworkSyncNotifier> sync;
  std::vector<std::optional<int64_t>> offsets;
};

class NetworkSyncNotifierTest : public SyncTest {
 protected:
  std::unique_ptr<Machine> machine(const QString& ip, const QString& name, double offset = 0) {
    return std::make_unique<Machine>(*this, *bus, log, clock, ip, name, offset);
  }
};

TEST_F(NetworkSyncNotifierTest, ServerStartsAndPersistsItsRole) {
  auto a = machine("10.0.0.1", "Stage");
  runOnClock(a->sync->startAsServer());
  EXPECT_TRUE(a->sync->state().isServer);
  EXPECT_EQ(a->sync->state().syncStatus, "Broadcasting as server...");
  EXPECT_EQ(a->settings.getString("network_sync_mode"), QString("server"));

  // A second server on the same address and port cannot bind: reported, nothing persisted.
  auto b = machine("10.0.0.1", "Twin");
  runOnClock(b->sync->startAsServer());
  EXPECT_FALSE(b->sync->state().isServer);
  EXPECT_EQ(b->sync->state().syncStatus, "Error: Address already in use");
  EXPECT_FALSE(b->settings.getString("network_sync_mode").has_value());
  EXPECT_EQ(log.countFile("Failed to start server mode"), 1);
}

TEST_F(NetworkSyncNotifierTest, ClientReconnectsToTheStoredServerWithoutUserAction) {
  auto server = machine("10.0.0.1", "Stage", 25);
  auto client = machine("10.0.0.2", "Left");
  sync_prefs::setLastServerInfo(client->settings, "u-Stage", "Stage", "10.0.0.1");
  client->settings.setString("network_sync_mode", "client");
  client->settings.setString("auto_go_live", "controller");
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(true));
  EXPECT_TRUE(client->sync->state().isSearchingForServer);
  EXPECT_EQ(client->settings.getString("auto_go_live"), QString("fullscreen"));
  clock.advance(6000);
  const auto& st = client->sync->state();
  ASSERT_TRUE(st.connectedServer.has_value());
  EXPECT_EQ(st.connectedServer->name(), "Stage");
  EXPECT_EQ(st.syncStatus.section('(', 0, 0).trimmed(), "Clock synced");
  EXPECT_EQ(st.clockOffsetMs, 25);
  EXPECT_EQ(client->offsets, (std::vector<std::optional<int64_t>>{25}));
  EXPECT_EQ(client->settings.getString("network_sync_mode"), QString("client"));
  EXPECT_EQ(client->settings.getString("last_server_ip"), QString("10.0.0.1"));
  // Automatic mode: the clock jitter sets the network tolerance estimate (jitter 0 → 10).
  EXPECT_EQ(client->stability.state().networkToleranceMs, 10);

  // A 30 s refresh that finds a new offset reaches the slot and the state.
  server->clock.setOffsetMs(40);
  clock.advance(31'000);
  EXPECT_EQ(client->sync->state().clockOffsetMs, 40);
  EXPECT_EQ(client->offsets.back(), 40);
}

TEST_F(NetworkSyncNotifierTest, DecliningTheControllerConflictStartsNothing) {
  auto client = machine("10.0.0.2", "Left");
  client->settings.setString("auto_go_live", "controller");
  int asked = 0;
  client->sync->onControllerModeConflict = [&]() -> QCoro::Task<std::optional<bool>> {
    ++asked;
    co_return false;
  };
  runOnClock(client->sync->startAsClient(false));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(client->sync->state(), NetworkSyncState{});
  EXPECT_EQ(client->sync->clientMode(), nullptr);
}

TEST_F(NetworkSyncNotifierTest, StatusChurnIsSuppressedByItsHead) {
  auto client = machine("10.0.0.2", "Left");
  runOnClock(client->sync->startAsClient(false));
  EXPECT_EQ(client->sync->state().syncStatus, "Discovering servers...");
  auto& stream = client->sync->clientMode()->syncStatusStream();
  stream.add("In sync (drift: 5ms)");
  settle();
  stream.add("In sync (drift: 9ms)");
  settle();
  EXPECT_EQ(client->sync->state().syncStatus, "In sync (drift: 5ms)");
  stream.add("Drift: 80ms (1/5)");
  settle();
  EXPECT_EQ(client->sync->state().syncStatus, "Drift: 80ms (1/5)");
}

TEST_F(NetworkSyncNotifierTest, StopSyncAndTheClientIcon) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  ASSERT_EQ(client->sync->state().discoveredServers.size(), 1u);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers[0]));
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());

  EXPECT_FALSE(client->sync->onClientIconPressed());  // connected: stops
  EXPECT_EQ(client->sync->state(), NetworkSyncState{});
  EXPECT_EQ(client->offsets.back(), std::nullopt);
  EXPECT_EQ(client->settings.getString("network_sync_mode"), QString("none"));
  clock.advance(1000);  // nothing left running touches the state
  EXPECT_EQ(client->sync->state(), NetworkSyncState{});

  // While searching for a known server the icon only asks for the server selection.
  sync_prefs::setLastServerInfo(client->settings, "u-gone", "Gone", "10.0.0.9");
  runOnClock(client->sync->startAsClient(true));
  auto before = client->sync->state();
  EXPECT_TRUE(client->sync->onClientIconPressed());
  EXPECT_EQ(client->sync->state(), before);
}

TEST_F(NetworkSyncNotifierTest, LostServerIsFoundAgainWhileAnotherKeepsAnnouncing) {
  auto a = machine("10.0.0.1", "Stage");
  auto b = machine("10.0.0.3", "Backup");
  auto client = machine("10.0.0.2", "Left");
  sync_prefs::setLastServerInfo(client->settings, "u-Stage", "Stage", "10.0.0.1");
  runOnClock(a->sync->startAsServer());
  runOnClock(b->sync->startAsServer());
  runOnClock(client->sync->startAsClient(true));
  clock.advance(6000);
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());
  ASSERT_EQ(client->sync->state().connectedServer->name(), "Stage");

  bus->setHostDown("10.0.0.1", true);
  clock.advance(37'000);
  {
    const auto& st = client->sync->state();
    EXPECT_FALSE(st.connectedServer.has_value());
    EXPECT_TRUE(st.isSearchingForServer);
    EXPECT_EQ(log.countSync("Server connection lost, switching to search mode"), 1);
    EXPECT_EQ(st.targetServerUuid, QString("u-Stage"));
  }
  // The backup keeps announcing; the stale entry of the lost server must not end the search.
  clock.advance(60'000);
  EXPECT_TRUE(client->sync->state().isSearchingForServer);
  EXPECT_EQ(log.countFile("Failed to connect to server"), 0);

  bus->setHostDown("10.0.0.1", false);
  clock.advance(6000);
  const auto& st = client->sync->state();
  ASSERT_TRUE(st.connectedServer.has_value());
  EXPECT_EQ(st.connectedServer->name(), "Stage");
  EXPECT_FALSE(st.isSearchingForServer);
}

TEST_F(NetworkSyncNotifierTest, FailedReconnectGoesBackToSearching) {
  auto client = machine("10.0.0.2", "Left");
  sync_prefs::setLastServerInfo(client->settings, "u-stage", "Stage", "10.0.0.1");
  ScriptedServer server(*this, makeUdp("10.0.0.1"), "10.0.0.1", clock);
  server.silent = true;  // announces, but answers no clock sample
  runOnClock(client->sync->startAsClient(true));
  server.announce("Stage", "u-stage");
  // Small steps: each hop of a datagram through the streams is one more turn of the event loop.
  for (int i = 0; i < 110; ++i) clock.advance(100);  // five unanswered samples
  EXPECT_EQ(log.countFile("Failed to connect to server"), 1);
  EXPECT_TRUE(client->sync->state().isSearchingForServer);
  EXPECT_FALSE(client->sync->state().connectedServer.has_value());

  server.silent = false;
  server.announce("Stage", "u-stage");
  for (int i = 0; i < 10; ++i) clock.advance(100);
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());
  EXPECT_EQ(client->sync->state().connectedServer->name(), "Stage");
  EXPECT_FALSE(client->sync->state().isSearchingForServer);
}

TEST_F(NetworkSyncNotifierTest, PreviewFollowsSeeksOnlyWithMatchingDurations) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  std::vector<int64_t> seeks;
  client->sync->onSeek = [&](int64_t p) -> QCoro::Task<void> {
    seeks.push_back(p);
    co_return;
  };
  client->sync->isLiveQuery = [] { return false; };
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers.at(0)));

  client->live.duration = 60'080;
  server->sync->broadcastPlaybackState(SyncPlaybackState::paused, 1234);
  clock.advance(10);
  EXPECT_EQ(seeks, (std::vector<int64_t>{1234}));
  client->live.duration = 60'200;
  server->sync->broadcastPlaybackState(SyncPlaybackState::paused, 2000);
  clock.advance(10);
  EXPECT_EQ(seeks.size(), 1u);
  // Live but not fullscreen: nothing moves.
  client->live.duration = 60'000;
  client->sync->isLiveQuery = [] { return true; };
  server->sync->broadcastPlaybackState(SyncPlaybackState::paused, 3000);
  clock.advance(10);
  EXPECT_EQ(seeks.size(), 1u);
}

}  // namespace
