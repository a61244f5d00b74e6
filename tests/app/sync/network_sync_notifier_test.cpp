/*
 * Puts complete sync clients and servers on an in-memory datagram network with a clock the tests
 * step by hand, and checks roles, connecting, losing and finding a server, following its playback,
 * and importing its configuration. A test builds Machine objects, sets their ports, starts the
 * server role before the client role where both take part, and then alternates clock steps with
 * checks of the notifier's state, the shared log, the stored settings and the datagrams sent.
 * Imports go through ConfigMachine, whose plain members show what was read and changed. The last
 * test needs no network: it turns port and broadcast texts into a configuration.
 */
#include "app/providers/network_sync/network_sync_notifier.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "app/core/sync/content_import_service.h"
#include "app/core/sync/skewed_clock.h"
#include "support/sync/held_tcp_port.h"
#include "support/sync/sync_fixture.h"

using namespace quorvel;
using namespace synctest;

namespace {

// Plain fields stand in for the output, so a test can change the duration or the playing flag
// between two clock steps. Both machines start with 60 000 ms, so durations match unless a test
// changes one.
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
    // The id follows from the name: a machine called "Stage" is "u-Stage". Tests that store a last
    // server or build a ServerInfo by hand must spell it the same way, capital included.
    settings.setString("instance_uuid", "u-" + name);
    // The socket factory below runs after this constructor has returned, whenever a role starts.
    // It therefore holds pointers to objects that live longer than the notifier, and its own copy
    // of the address.
    InMemoryDatagramBus* b = &bus;
    RecordingSyncLog* l = &log;
    qv::Clock* c = &clock;
    // The notifier is built last because it refers to settings, stability, live and clock. These
    // are declared before it in the struct, so they are also destroyed after it; keep that order
    // when adding members.
    sync = std::make_unique<NetworkSyncNotifier>(
        settings, log, stability, live, forwardingPorts(),
        [b, l, c, ip]() {
          return std::make_unique<UdpService>(
              *l, UdpServiceConfig{}, [b, ip]() { return b->createSocket(ip); }, *c);
        },
        clock);
    // The content server of a server role listens on loopback only, on a port of the system's choosing.
    sync->setContentServerFactory(
        [] {
          return std::make_unique<ContentHttpServer>(ContentServerConfig{"127.0.0.1", 0});
        },
        0);
  }
  // The notifier's ports, each going to the member of this machine a test sets (empty: as the
  // port left empty).
  NetworkSyncPorts forwardingPorts() {
    // Each port looks up the member at the moment of the call, so a test may set or replace a
    // function long after the notifier was built. The lambdas hold this, so a Machine must never
    // be moved.
    NetworkSyncPorts p;
    p.onSeek = [this](int64_t positionMs, std::optional<int64_t> dueInMs) -> QCoro::Task<void> {
      // The function is copied into the coroutine's frame first. The await may suspend, and a test
      // that replaces onSeek meanwhile would otherwise destroy the callable that is still running.
      if (auto f = onSeek) co_await f(positionMs, dueInMs);
    };
    p.onClockOffsetChanged = [this](std::optional<int64_t> o) { offsets.push_back(o); };
    // An unset function reads as "not live", so a machine is off air until its test says
    // otherwise.
    p.isLive = [this] { return isLive && isLive(); };
    p.isFullscreenLive = [this] { return isFullscreenLive && isFullscreenLive(); };
    p.nativePosition = [this] { return nativePosition ? nativePosition() : std::nullopt; };
    p.intervalSceneCount = [this] { return intervalSceneCount ? intervalSceneCount() : std::nullopt; };
    p.config.displayUnion = [this] { return config.displayUnion ? config.displayUnion() : std::nullopt; };
    p.config.canvasExtension = [this] {
      return config.canvasExtension ? config.canvasExtension() : GlobalCanvasExtension{};
    };
    p.config.storeCanvasExtension = [this](const GlobalCanvasExtension& e) {
      if (config.storeCanvasExtension) config.storeCanvasExtension(e);
    };
    p.config.currentSchedule = [this] { return config.currentSchedule ? config.currentSchedule() : std::nullopt; };
    // Works on a copy of the function for the same reason as onSeek. The schedule is moved
    // through, so with no function set it is simply dropped.
    p.config.replaceSchedule = [this](CombinedSchedule s) -> QCoro::Task<void> {
      if (auto f = config.replaceSchedule) co_await f(std::move(s));
    };
    return p;
  }
  std::function<QCoro::Task<void>(int64_t positionMs, std::optional<int64_t> dueInMs)> onSeek;
  std::function<bool()> isLive;
  std::function<bool()> isFullscreenLive;
  std::function<std::optional<int64_t>()> nativePosition;
  std::function<std::optional<int>()> intervalSceneCount;
  SyncConfigPorts config;
  // Outlives each start and stop of the notifier, so a test can see what a role left stored and
  // can prepare a stored server before a start.
  MemorySyncSettings settings;
  // The shared test clock plus an offset of this machine's own. Stepping the base clock moves all
  // machines together, while setOffsetMs shifts only this one.
  SkewedClock clock;
  SyncStabilityNotifier stability;
  FakeLive live;
  std::unique_ptr<NetworkSyncNotifier> sync;
  // Every offset the notifier reported, in order; an empty entry means that the offset was
  // withdrawn, as happens when the client stops.
  std::vector<std::optional<int64_t>> offsets;
};

class NetworkSyncNotifierTest : public SyncTest {
 protected:
  // Returns a pointer because the ports hold the Machine's address, which must stay the same for
  // its whole life. All machines of a test share one bus, one log and one base clock.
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
  // The log is shared by both machines, so a count of one also proves that the first server
  // started without this error.
  EXPECT_EQ(log.countFile("Failed to start server mode"), 1);
}

// Another program holds the content port: the server role does not start, says why in the state
// (which the status bar shows) and in the sync log, and announces nothing; a start once the
// port is free succeeds.
TEST_F(NetworkSyncNotifierTest, AServerWhoseContentPortIsTakenReportsTheErrorAndAnnouncesNothing) {
  // Takes a real TCP port of the system, since the content server listens on a real socket even
  // though the datagrams are simulated.
  synctest::HeldTcpPort held;
  ASSERT_GT(held.port(), 0);
  // The number is kept apart from the holder, so that the factory, the expected text and the check
  // after release() all speak of the same port.
  const int port = held.port();
  auto a = machine("10.0.0.1", "Stage");
  // The port is given twice: to the server that will listen on it and to the notifier itself. Both
  // must be the same number.
  a->sync->setContentServerFactory(
      [port] {
        return std::make_unique<ContentHttpServer>(ContentServerConfig{"127.0.0.1", port});
      },
      port);
  runOnClock(a->sync->startAsServer());
  // The reason is taken from strerror at run time rather than written out, because its wording
  // depends on the platform and the locale.
  const QString expected = QString("Error: Cannot listen on content port %1: %2")
                               .arg(port)
                               .arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
  EXPECT_FALSE(a->sync->state().isServer);
  EXPECT_EQ(a->sync->state().syncStatus, expected);
  const RecordingSyncLog::SyncLine* line = log.lastSync(expected);
  ASSERT_NE(line, nullptr) << "the sync log tells the operator";
  EXPECT_EQ(line->type, SyncLogType::error);
  EXPECT_EQ(log.countSync("Server started"), 0);
  EXPECT_EQ(log.countFile("Failed to start server mode"), 1);
  EXPECT_FALSE(a->settings.getString("network_sync_mode").has_value());
  // Six seconds are enough for a client to find and join a running server in the reconnect test,
  // so a count of zero after this step means real silence and not a check made too early.
  clock.advance(6000);
  EXPECT_EQ(bus->countSent(sync_command::serverAnnounce, "10.0.0.1"), 0) << "no client hears of this server";

  held.release();
  // The same notifier is started again with no stopSync in between: a failed start must leave
  // nothing behind that blocks the next one.
  runOnClock(a->sync->startAsServer());
  EXPECT_TRUE(a->sync->state().isServer);
  EXPECT_EQ(a->sync->state().syncStatus, "Broadcasting as server...");
  ASSERT_NE(a->sync->contentServer(), nullptr);
  // The factory still names the fixed port, so this shows that the server got the very port it was
  // refused before.
  EXPECT_EQ(a->sync->contentServer()->port(), port);
  EXPECT_EQ(log.countSync("Server started"), 1);
  a->sync->stopSync();
}

TEST_F(NetworkSyncNotifierTest, ClientReconnectsToTheStoredServerWithoutUserAction) {
  // The server's clock runs 25 ms ahead of the base clock and the client's runs level with it,
  // which gives the offset of 25 expected below.
  auto server = machine("10.0.0.1", "Stage", 25);
  auto client = machine("10.0.0.2", "Left");
  sync_prefs::setLastServerInfo(client->settings, "u-Stage", "Stage", "10.0.0.1");
  client->settings.setString("network_sync_mode", "client");
  client->settings.setString("auto_go_live", "controller");
  runOnClock(server->sync->startAsServer());
  // With true the client looks for the stored server and joins it by itself; with false, as in
  // other tests, it only discovers servers and waits for connectToServer.
  runOnClock(client->sync->startAsClient(true));
  EXPECT_TRUE(client->sync->state().isSearchingForServer);
  // The client role does not keep the "controller" setting. No screen port is set here, so nobody
  // is asked and the setting is changed at once.
  EXPECT_EQ(client->settings.getString("auto_go_live"), QString("fullscreen"));
  clock.advance(6000);
  const auto& st = client->sync->state();
  ASSERT_TRUE(st.connectedServer.has_value());
  EXPECT_EQ(st.connectedServer->name(), "Stage");
  // Only the text before the first parenthesis is compared, because the rest of the status may
  // carry measured values.
  EXPECT_EQ(st.syncStatus.section('(', 0, 0).trimmed(), "Clock synced");
  EXPECT_EQ(st.clockOffsetMs, 25);
  // The whole list is compared, not just its last entry, so a second report of the same 25 would
  // fail the test.
  EXPECT_EQ(client->offsets, (std::vector<std::optional<int64_t>>{25}));
  EXPECT_EQ(client->settings.getString("network_sync_mode"), QString("client"));
  EXPECT_EQ(client->settings.getString("last_server_ip"), QString("10.0.0.1"));
  // Automatic mode: the clock jitter sets the network tolerance estimate (jitter 0 → 10).
  EXPECT_EQ(client->stability.state().networkToleranceMs, 10);

  // A 30 s refresh that finds a new offset reaches the slot and the state.
  server->clock.setOffsetMs(40);
  // One second more than the refresh interval, so that the refresh and its answers fall inside the
  // step.
  clock.advance(31'000);
  EXPECT_EQ(client->sync->state().clockOffsetMs, 40);
  EXPECT_EQ(client->offsets.back(), 40);
}

TEST_F(NetworkSyncNotifierTest, DecliningTheControllerConflictStartsNothing) {
  auto client = machine("10.0.0.2", "Left");
  client->settings.setString("auto_go_live", "controller");
  int asked = 0;
  NetworkSyncScreenPort screen;
  screen.onControllerModeConflict = [&]() -> QCoro::Task<std::optional<bool>> {
    ++asked;
    // An explicit no. The port returns an optional, so a dismissed question with no answer can be
    // told apart from this.
    co_return false;
  };
  client->sync->setScreenPort(std::move(screen));
  runOnClock(client->sync->startAsClient(false));
  EXPECT_EQ(asked, 1);
  // Compared with a fresh state as a whole: the refusal must come before any field is touched, the
  // status text and the search flag included.
  EXPECT_EQ(client->sync->state(), NetworkSyncState{});
  EXPECT_EQ(client->sync->clientMode(), nullptr);
}

TEST_F(NetworkSyncNotifierTest, StatusChurnIsSuppressedByItsHead) {
  auto client = machine("10.0.0.2", "Left");
  runOnClock(client->sync->startAsClient(false));
  EXPECT_EQ(client->sync->state().syncStatus, "Discovering servers...");
  // The reference belongs to the client role's own object, so it may be used only while that role
  // runs.
  auto& stream = client->sync->clientMode()->syncStatusStream();
  stream.add("In sync (drift: 5ms)");
  // The state has to take in one text before the next is added, since the second is judged by the
  // text already shown.
  settle();
  stream.add("In sync (drift: 9ms)");
  settle();
  // Both texts begin with "In sync" and differ only in the number, so the first stays: 5 ms is
  // still shown although 9 ms came later. This keeps listeners from being woken for every
  // measurement.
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
  // A tenth of a second is enough for the announcement to arrive; the size is asserted next
  // because the following line takes the first entry.
  clock.advance(100);
  ASSERT_EQ(client->sync->state().discoveredServers.size(), 1u);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers[0]));
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());

  // The return value tells the caller whether to open the server selection. It is false here
  // because the press was used up by stopping.
  EXPECT_FALSE(client->sync->onClientIconPressed());  // connected: stops
  EXPECT_EQ(client->sync->state(), NetworkSyncState{});
  EXPECT_EQ(client->offsets.back(), std::nullopt);
  // A deliberate stop is written down as "none". That differs from a start that failed, which
  // leaves the setting without any value.
  EXPECT_EQ(client->settings.getString("network_sync_mode"), QString("none"));
  clock.advance(1000);  // nothing left running touches the state
  EXPECT_EQ(client->sync->state(), NetworkSyncState{});

  // While searching for a known server the icon only asks for the server selection.
  sync_prefs::setLastServerInfo(client->settings, "u-gone", "Gone", "10.0.0.9");
  runOnClock(client->sync->startAsClient(true));
  // A copy on purpose: state() returns a reference to the live state, and comparing that with
  // itself would prove nothing.
  auto before = client->sync->state();
  EXPECT_TRUE(client->sync->onClientIconPressed());
  EXPECT_EQ(client->sync->state(), before);
}

TEST_F(NetworkSyncNotifierTest, LostServerIsFoundAgainWhileAnotherKeepsAnnouncing) {
  auto a = machine("10.0.0.1", "Stage");
  auto b = machine("10.0.0.3", "Backup");
  auto client = machine("10.0.0.2", "Left");
  // Only the stored id makes the client choose between the two servers, since both announce
  // themselves on the same network.
  sync_prefs::setLastServerInfo(client->settings, "u-Stage", "Stage", "10.0.0.1");
  runOnClock(a->sync->startAsServer());
  runOnClock(b->sync->startAsServer());
  runOnClock(client->sync->startAsClient(true));
  clock.advance(6000);
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());
  ASSERT_EQ(client->sync->state().connectedServer->name(), "Stage");

  bus->setHostDown("10.0.0.1", true);
  // Long enough for the client to give the server up. The lost connection must lead to a search
  // and not to the start state a stop would give.
  clock.advance(37'000);
  {
    const auto& st = client->sync->state();
    EXPECT_FALSE(st.connectedServer.has_value());
    EXPECT_TRUE(st.isSearchingForServer);
    EXPECT_EQ(log.countSync("Server connection lost, switching to search mode"), 1);
    // The wanted id survives the loss. It is what lets the client pass over Backup and wait for
    // Stage.
    EXPECT_EQ(st.targetServerUuid, QString("u-Stage"));
  }
  // The backup keeps announcing; the stale entry of the lost server must not end the search.
  clock.advance(60'000);
  EXPECT_TRUE(client->sync->state().isSearchingForServer);
  // Stage may still be listed from its earlier announcements. A client that took that entry for a
  // living server would try to connect, fail and log this line.
  EXPECT_EQ(log.countFile("Failed to connect to server"), 0);

  bus->setHostDown("10.0.0.1", false);
  // The client is not touched here: hearing Stage again is enough to end the search.
  clock.advance(6000);
  const auto& st = client->sync->state();
  ASSERT_TRUE(st.connectedServer.has_value());
  EXPECT_EQ(st.connectedServer->name(), "Stage");
  EXPECT_FALSE(st.isSearchingForServer);
}

TEST_F(NetworkSyncNotifierTest, FailedReconnectGoesBackToSearching) {
  auto client = machine("10.0.0.2", "Left");
  // The id is the scripted server's own and is written in lower case, unlike the ids Machine
  // makes. The stored value and the announced one must match.
  sync_prefs::setLastServerInfo(client->settings, "u-stage", "Stage", "10.0.0.1");
  ScriptedServer server(*this, makeUdp("10.0.0.1"), "10.0.0.1", clock);
  server.silent = true;  // announces, but answers no clock sample
  runOnClock(client->sync->startAsClient(true));
  server.announce("Stage", "u-stage");
  // Small steps: each hop of a datagram through the streams is one more turn of the event loop.
  for (int i = 0; i < 110; ++i) clock.advance(100);  // five unanswered samples
  EXPECT_EQ(log.countFile("Failed to connect to server"), 1);
  // A failed attempt must not drop the client out of the search, or an unattended machine would
  // stay alone once the server recovers.
  EXPECT_TRUE(client->sync->state().isSearchingForServer);
  EXPECT_FALSE(client->sync->state().connectedServer.has_value());

  // Answers are switched on before the announcement, so the attempt it sets off gets its clock
  // samples.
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
  client->onSeek = [&](int64_t p, std::optional<int64_t> dueInMs) -> QCoro::Task<void> {
    // The due time belongs to corrections of a live output; a preview just jumps to the given
    // position.
    EXPECT_FALSE(dueInMs) << "a preview seeks plainly";
    seeks.push_back(p);
    co_return;
  };
  // Not live makes this client a preview, which is the case in which a plain seek is wanted.
  client->isLive = [] { return false; };
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers.at(0)));

  // 80 ms longer than the server's 60 000 still counts as the same clip; the 200 ms tried further
  // down does not. The limit lies somewhere between.
  client->live.duration = 60'080;
  server->sync->broadcastPlaybackState(SyncPlaybackState::paused, 1234);
  clock.advance(10);
  // The position arrives unchanged: the server is paused, so no travel time is added to 1234.
  EXPECT_EQ(seeks, (std::vector<int64_t>{1234}));
  client->live.duration = 60'200;
  server->sync->broadcastPlaybackState(SyncPlaybackState::paused, 2000);
  clock.advance(10);
  // Still the one seek from before, so the 2000 was ignored because of the durations alone.
  EXPECT_EQ(seeks.size(), 1u);
  // Live but not fullscreen: nothing moves.
  client->live.duration = 60'000;
  // The durations match again, so only the live flag can stop the seek. isFullscreenLive was never
  // set and reads as false.
  client->isLive = [] { return true; };
  server->sync->broadcastPlaybackState(SyncPlaybackState::paused, 3000);
  clock.advance(10);
  EXPECT_EQ(seeks.size(), 1u);
}

// A client's full-screen output that is still being prepared (going live, not yet playing) is
// not judged against the server's timeline: its start puts it there, and a seek made meanwhile
// would be undone by that start. Once it plays, a gap is corrected.
TEST_F(NetworkSyncNotifierTest, AFullScreenOutputIsJudgedOnlyOnceItPlays) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  const int64_t serverStart = clock.wallNowMs();
  server->isLive = [] { return true; };
  server->isFullscreenLive = [] { return true; };
  // The server's position runs with the test clock from 20 s on: 3500 ms after serverStart it
  // reads 23 500.
  server->nativePosition = [&]() -> std::optional<int64_t> { return 20'000 + clock.wallNowMs() - serverStart; };
  std::vector<int64_t> seeks;
  client->onSeek = [&](int64_t p, std::optional<int64_t>) -> QCoro::Task<void> {
    seeks.push_back(p);
    co_return;
  };
  client->isLive = [] { return true; };
  client->isFullscreenLive = [] { return true; };
  // The client's position is held at 0, so the gap is at least 20 s at every broadcast and only
  // the playing flag decides whether it is acted on.
  client->nativePosition = []() -> std::optional<int64_t> { return 0; };
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers.at(0)));

  client->live.playing = false;
  // At one broadcast every 200 ms this step holds the 15 positions named in the check below.
  clock.advance(3000);
  EXPECT_TRUE(seeks.empty()) << "15 position broadcasts judged against an output not yet started";

  client->live.playing = true;
  clock.advance(400);
  // Two broadcasts fit into the 400 ms and the client still reads 0 at the second one, yet only
  // one seek is made: a correction is not repeated at once.
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_GT(seeks[0], 20'000) << "the large gap is corrected toward the server's position";
}

// Two machines as an operator meets them: the client plays a clip of another length than the
// server's, then the server plays a scene beyond the client's four, then the server goes away. The
// state the status bar and the heads-up window show says so each time (durations differ; the
// server's scene 5 is not in this show; no word from the server for 40 s, also once the client
// searches for it again), and nothing more once the client follows again.
TEST_F(NetworkSyncNotifierTest, TheStateSaysWhyAClientDoesNotFollow) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  const int64_t serverStart = clock.wallNowMs();
  server->isLive = [] { return true; };
  server->isFullscreenLive = [] { return true; };
  server->nativePosition = [&]() -> std::optional<int64_t> { return 20'000 + clock.wallNowMs() - serverStart; };
  client->onSeek = [](int64_t, std::optional<int64_t>) -> QCoro::Task<void> { co_return; };
  client->isLive = [] { return true; };
  client->isFullscreenLive = [] { return true; };
  // The same formula as the server's, so there is no drift at all and whatever issue appears comes
  // from the duration, the scene or the silence.
  client->nativePosition = [&]() -> std::optional<int64_t> { return 20'000 + clock.wallNowMs() - serverStart; };
  // 500 ms shorter than the server's clip, which is well past the difference that passes as equal.
  client->live.duration = 59'500;
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers.at(0)));
  clock.advance(2000);
  ASSERT_TRUE(client->sync->state().followIssue.has_value());
  EXPECT_EQ(client->sync->state().followIssue->kind, SyncFollowIssue::Kind::durationsDiffer);
  EXPECT_EQ(client->sync->state().followIssue->serverDurationMs, 60'000);
  EXPECT_EQ(client->sync->state().followIssue->localDurationMs, 59'500);
  // About ten positions arrive within the two seconds. The line is written when the mismatch
  // begins and not again while it lasts.
  EXPECT_EQ(log.countFile("Duration mismatch - skipping timeline sync"), 1) << "once, not for every sample";

  client->live.duration = 60'000;
  // Time for two more positions; the issue is cleared by the next one that fits and needs no
  // reconnect.
  clock.advance(400);
  EXPECT_FALSE(client->sync->state().followIssue.has_value());

  client->intervalSceneCount = [] { return std::optional(4); };
  // Indexes start at 0, so a show of four scenes ends at 3 and index 4 is the server's fifth
  // scene. The later change to 3 is the last one the client has, and the issue goes.
  server->sync->broadcastIntervalSceneChange(4);
  clock.advance(400);
  ASSERT_TRUE(client->sync->state().followIssue.has_value());
  EXPECT_EQ(client->sync->state().followIssue->kind, SyncFollowIssue::Kind::serverSceneMissing);
  EXPECT_EQ(client->sync->state().followIssue->serverSceneIndex, 4);
  server->sync->broadcastIntervalSceneChange(3);
  clock.advance(400);
  EXPECT_FALSE(client->sync->state().followIssue.has_value());

  bus->setHostDown("10.0.0.1", true);
  clock.advance(40'000);
  const NetworkSyncState& st = client->sync->state();
  // Checked together with the issue: the client has already given the connection up, and the
  // reason must still be shown while it searches.
  EXPECT_TRUE(st.isSearchingForServer);
  ASSERT_TRUE(st.followIssue.has_value());
  EXPECT_EQ(st.followIssue->kind, SyncFollowIssue::Kind::serverSilent);
  // Counted once a second from the last position, which came up to 200 ms before the link went.
  EXPECT_GE(st.followIssue->silentSeconds, 39);
  EXPECT_LE(st.followIssue->silentSeconds, 40);
}

// Both machines show a picture: the server sends no position for a scene without a duration, but
// announces itself and answers the clock samples. The client follows it; it is not "silent".
TEST_F(NetworkSyncNotifierTest, AServerOnASceneWithoutADurationIsFollowedNotSilent) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  server->isLive = [] { return true; };
  server->isFullscreenLive = [] { return true; };
  server->nativePosition = []() -> std::optional<int64_t> { return 0; };
  // A duration of 0 marks a scene that has no timeline. With it on both sides the durations agree,
  // so no mismatch can hide what is tested.
  server->live.duration = 0;
  client->onSeek = [](int64_t, std::optional<int64_t>) -> QCoro::Task<void> { co_return; };
  client->isLive = [] { return true; };
  client->isFullscreenLive = [] { return true; };
  client->live.duration = 0;
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  runOnClock(client->sync->connectToServer(client->sync->state().discoveredServers.at(0)));
  std::vector<std::optional<SyncFollowIssue>> told;
  // The listener sees each change of state, so an issue that appears and vanishes between two
  // checks is caught too.
  qv::Subscription sub = client->sync->addListener([&](const NetworkSyncState&, const NetworkSyncState& next) {
    // Only changes are kept: equal neighbours are dropped, and the first state seen is stored
    // whatever it holds.
    if (told.empty() || told.back() != next.followIssue) told.push_back(next.followIssue);
  });
  // 70 s without a position is far more than the 40 s that made the server count as silent in the
  // test before.
  for (int s = 0; s < 70; ++s) clock.advance(1000);
  // Confirms the premise: if positions had been sent, the missing issue would say nothing about
  // scenes without a duration.
  EXPECT_EQ(bus->countSent(sync_command::timestampedPosition, "10.0.0.1"), 0) << "no position was sent";
  EXPECT_FALSE(client->sync->state().followIssue.has_value());
  for (const auto& issue : told) EXPECT_FALSE(issue.has_value());
  // The listener writes to a local list that is destroyed before the client, so it is removed
  // while both still exist.
  sub.cancel();
}

// Off air, the client leaves one server for another: the grade, drift and jitter measured with
// the first are not the second's, which starts with none until its own samples come.
TEST_F(NetworkSyncNotifierTest, AnotherServerStartsWithoutTheGradeOfTheOneBefore) {
  auto first = machine("10.0.0.1", "Stage");
  auto second = machine("10.0.0.3", "Evil");
  auto client = machine("10.0.0.2", "Left");
  client->isLive = [] { return false; };
  runOnClock(first->sync->startAsServer());
  runOnClock(second->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  clock.advance(100);
  // Hands out a copy of the entry, because connecting may change the list in the state while the
  // chosen server is still in use.
  auto serverNamed = [&](const QString& name) {
    for (const ServerInfo& s : client->sync->state().discoveredServers)
      if (s.name() == name) return s;
    // Marks the test as failed but does not leave it, so a value has to be returned all the same;
    // the empty one below serves only that.
    ADD_FAILURE() << "no server " << name.toStdString();
    return ServerInfo("", "", "", "", 0, 1);
  };
  runOnClock(client->sync->connectToServer(serverNamed("Stage")));
  client->stability.recordCorrection(false);
  clock.advance(1000);
  for (int i = 0; i < 20; ++i) {
    // Seven of the twenty drifts are 9 and thirteen are -2. The values must vary, since equal ones
    // would give a jitter of 0 and leave nothing to be reset.
    client->stability.recordNetworkDrift(i % 3 == 0 ? 9 : -2);
    clock.advance(200);
  }
  // Asserted before the change of server: the zeros checked below mean something only if there was
  // a grade to lose.
  ASSERT_TRUE(client->stability.state().isNetworkFastLearningComplete);
  ASSERT_GT(client->stability.state().networkJitterMs, 0);

  // The client goes straight from one server to the other with no stop between, so the reset has
  // to come from connecting itself.
  runOnClock(client->sync->connectToServer(serverNamed("Evil")));
  ASSERT_EQ(client->sync->state().connectedServer->name(), "Evil");
  const SyncStabilityState& st = client->stability.state();
  EXPECT_FALSE(st.isNetworkFastLearningComplete) << "no grade";
  EXPECT_EQ(st.networkSampleCount, 0);
  EXPECT_EQ(st.networkJitterMs, 0);
  EXPECT_EQ(st.networkCorrectionsPerMinute, 0);
  EXPECT_TRUE(client->stability.networkDriftHistory().empty());
}

}  // namespace

// ---- the configuration exchange (330/331) ----

namespace {

// A scene without an item has no content at all, which is different from an item that is set but
// empty.
IntervalScene namedScene(const std::string& name, std::optional<MediaItem> item = std::nullopt) {
  IntervalScene s = IntervalScene::defaultScene(name);
  if (item) s.contentItems.set(0, *item);
  // Audio is switched on for entry 0, so a server scene that brought its audio along would show
  // it; the import test expects that map to be empty.
  s.audioEnabled.set(0, true);
  return s;
}

// What one machine's configuration exchange reads and changes, kept in plain members.
struct ConfigMachine {
  std::optional<DisplayRect> displays;
  GlobalCanvasExtension extension;
  std::optional<CombinedSchedule> schedule;
  // The counts show whether a port was called at all. A value that was stored again unchanged
  // could not be told from one that was never stored.
  int stores = 0, replaces = 0;
  // The ports refer to this object and read its members at each call. A test may therefore change
  // the schedule after wiring and the next request sees it, but the object must stay in place
  // while the machine uses it.
  void wire(Machine& m) {
    m.config.displayUnion = [this] { return displays; };
    m.config.canvasExtension = [this] { return extension; };
    m.config.storeCanvasExtension = [this](const GlobalCanvasExtension& e) {
      ++stores;
      extension = e;
    };
    m.config.currentSchedule = [this] { return schedule; };
    m.config.replaceSchedule = [this](CombinedSchedule s) -> QCoro::Task<void> {
      ++replaces;
      schedule = std::move(s);
      co_return;
    };
  }
};

}  // namespace

TEST_F(NetworkSyncNotifierTest, ClientConnectsToTheChosenServerAndAdoptsItsConfiguration) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  ConfigMachine serverSide, clientSide;
  serverSide.displays = DisplayRect{0, 0, 3840, 1080};
  // The values stand for left, top, right and bottom. The 120 below the 1080 of the displays makes
  // the server's canvas 1200 high.
  serverSide.extension = GlobalCanvasExtension{0, 0, 0, 120};
  CombinedSchedule serverSchedule = CombinedSchedule::defaultSchedule();
  serverSchedule.activeMode = ScheduleMode::interval;
  serverSchedule.intervalSchedule.scenes = {namedScene("Opening", MediaItem::video("/srv/a.mp4")),
                                            namedScene("Finale", MediaItem::video("/srv/b.mp4"))};
  serverSchedule.intervalSchedule.scenes[0].durationMinutes = 7;
  serverSide.schedule = serverSchedule;
  clientSide.displays = DisplayRect{0, 0, 1920, 1080};
  CombinedSchedule local = CombinedSchedule::defaultSchedule();
  local.intervalSchedule.scenes = {namedScene("Mine", MediaItem::video("/local/mine.mp4"))};
  const std::string localId = local.intervalSchedule.scenes[0].id;
  // Stored as a copy. The id was read before, so the scene can still be recognised after the
  // import has renamed it.
  clientSide.schedule = local;
  serverSide.wire(*server);
  clientSide.wire(*client);
  std::vector<std::array<int, 4>> announced;
  NetworkSyncScreenPort screen;
  screen.onCanvasExtensionImported = [&](int l, int t, int r, int b) { announced.push_back({l, t, r, b}); };
  client->sync->setScreenPort(std::move(screen));

  runOnClock(server->sync->startAsServer());
  ASSERT_NE(server->sync->contentServer(), nullptr);
  EXPECT_TRUE(server->sync->contentServer()->isRunning());

  // Not connected yet: nothing is asked.
  ServerConfigImportResult early;
  // The coroutine takes the notifier and the result as parameters, which are kept in its frame.
  // Captures would live in the temporary lambda instead.
  runOnClock([](NetworkSyncNotifier& n, ServerConfigImportResult& out) -> QCoro::Task<void> {
    out = co_await n.importServerConfig(true, true, false);
  }(*client->sync, early));
  // Without a connection the import comes back at once with an error in the result; it neither
  // waits nor throws.
  EXPECT_EQ(early.error, QString("Not connected to a server"));

  runOnClock(client->sync->startAsClient(false));
  // The operator's pick from the server selection: a first connection, no stored server.
  runOnClock(client->sync->connectToServer(ServerInfo("Stage", "10.0.0.1", "linux", "u-Stage", 60'000, 1)));
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());
  EXPECT_EQ(client->sync->state().targetServerUuid, QString("u-Stage"));
  EXPECT_FALSE(client->sync->state().isSearchingForServer);

  ServerConfigImportResult r;
  runOnClock([](NetworkSyncNotifier& n, ServerConfigImportResult& out) -> QCoro::Task<void> {
    out = co_await n.importServerConfig(true, true, false);
  }(*client->sync, r));
  EXPECT_FALSE(r.error.has_value()) << r.toString().toStdString();
  EXPECT_TRUE(r.canvasImported) << r.toString().toStdString();
  EXPECT_TRUE(r.scenesImported) << r.toString().toStdString();
  // Server canvas 3840 x 1200 over local displays of 1920 x 1080: the rest as right and bottom margins.
  EXPECT_EQ(clientSide.extension, (GlobalCanvasExtension{0, 0, 1920, 120}));
  EXPECT_EQ(announced, (std::vector<std::array<int, 4>>{{0, 0, 1920, 120}}));
  // Mode, scenes and timing arrive in one replacement, so the machine never runs a half imported
  // schedule.
  ASSERT_EQ(clientSide.replaces, 1);
  const auto& scenes = clientSide.schedule->intervalSchedule.scenes;
  // Scenes are paired by position: Opening falls on the one local scene, and Finale has no partner
  // and is added as a new one.
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(clientSide.schedule->activeMode, ScheduleMode::interval);
  // The local scene keeps its identity and content; structure and timing come from the server.
  EXPECT_EQ(scenes[0].id, localId);
  EXPECT_EQ(scenes[0].name, "Opening");
  EXPECT_EQ(scenes[0].durationMinutes, 7);
  const std::optional<MediaItem>* kept = scenes[0].contentItems.find(0);
  // Two things can be missing here: the entry itself and the item inside it. Both are checked
  // before the path is read.
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->path, "/local/mine.mp4");
  // The server's content never travels in the configuration.
  EXPECT_EQ(scenes[1].name, "Finale");
  EXPECT_TRUE(scenes[1].contentItems.empty());
  EXPECT_TRUE(scenes[1].audioEnabled.empty());

  // Audio alone: the server's switches, scene by scene; names and content stay as they are now.
  serverSide.schedule->intervalSchedule.scenes[0].audioEnabled = AudioEnabledMap{{0, false}, {1, true}};
  serverSide.schedule->intervalSchedule.scenes[0].name = "Renamed on the server";
  ServerConfigImportResult audio;
  runOnClock([](NetworkSyncNotifier& n, ServerConfigImportResult& out) -> QCoro::Task<void> {
    out = co_await n.importServerAudio();
  }(*client->sync, audio));
  EXPECT_TRUE(audio.audioImported) << audio.toString().toStdString();
  ASSERT_EQ(clientSide.replaces, 2);
  const IntervalScene& first = clientSide.schedule->intervalSchedule.scenes[0];
  EXPECT_EQ(first.audioEnabled, (AudioEnabledMap{{0, false}, {1, true}}));
  // The server's new name travels nowhere: an import of audio alone must not carry over other
  // changes made in the meantime.
  EXPECT_EQ(first.name, "Opening");
  EXPECT_EQ(first.contentItems.find(0)->value().path, "/local/mine.mp4");

  server->sync->stopSync();
  EXPECT_EQ(server->sync->contentServer(), nullptr);
}

// A server started again knows no client: its content is refused until the client's next clock
// refresh (up to 30 s). Asking for access before an import (one clock-sync request) admits the
// client at once.
TEST_F(NetworkSyncNotifierTest, AContentAccessRequestAdmitsTheClientToARestartedServer) {
  // The client's address on the simulated network is the one the content server, on loopback,
  // sees its requests come from.
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("127.0.0.1", "Left");
  ConfigMachine serverSide;
  serverSide.schedule = CombinedSchedule::defaultSchedule();
  serverSide.wire(*server);
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  runOnClock(client->sync->connectToServer(ServerInfo("Stage", "10.0.0.1", "linux", "u-Stage", 60'000, 1)));
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());
  // Fetches over real HTTP on loopback and gives 200 for a manifest or else the status of the
  // refusal. The port is read at each call because the restarted content server may get another
  // one.
  auto manifestStatus = [&server]() {
    ContentImportService importer(server->sync->contentServer()->port());
    const ContentManifestFetch f = qvtest::runTask(importer.fetchManifestChecked("127.0.0.1"), 60'000);
    return f.manifest ? 200 : f.refusedStatus;
  };
  EXPECT_EQ(manifestStatus(), 200) << "admitted by the connection's clock sync";

  // Stopping drops the content server together with its list of admitted clients, while the client
  // still believes it is connected.
  server->sync->stopSync();
  runOnClock(server->sync->startAsServer());
  ASSERT_NE(server->sync->contentServer(), nullptr);
  EXPECT_EQ(manifestStatus(), 403) << "the new server knows no client yet";

  // The test does not step the clock to the next refresh, so the admission checked below can only
  // come from this request.
  runOnClock(client->sync->requestContentAccess());
  EXPECT_EQ(manifestStatus(), 200);
  server->sync->stopSync();
}

// A server (scripted on the bus) that answers every configuration request with the given text.
TEST_F(NetworkSyncNotifierTest, ConfigurationValuesFromTheNetworkAreBoundChecked) {
  // Starts from a valid default schedule and lets the case spoil one value, so a refusal can only
  // be due to that value.
  auto serverJson = [](const std::function<void(nlohmann::ordered_json&)>& change) {
    CombinedSchedule s = CombinedSchedule::defaultSchedule();
    nlohmann::ordered_json j = s.toJson();
    change(j);
    return j;
  };
  auto canvasReply = [](nlohmann::ordered_json canvas) {
    // The included fields tell the client which parts the reply holds. The canvas cases name only
    // the canvas, so the scenes can't be imported from them.
    return QString::fromStdString(nlohmann::ordered_json{{"canvas", canvas}, {"includedFields", {"canvas"}}}.dump());
  };
  auto scheduleReply = [](const nlohmann::ordered_json& schedule) {
    return QString::fromStdString(
        nlohmann::ordered_json{{"schedule", schedule}, {"includedFields", {"scenes"}}}.dump());
  };
  const struct {
    const char* what;
    QString reply;
    const char* expected;  // in the error or a skip reason; empty: "Server schedule out of range"
  } cases[] = {
      {"zero width", canvasReply({{"totalWidth", 0}, {"totalHeight", 1080}}), "Server canvas size out of range"},
      {"negative height", canvasReply({{"totalWidth", 1920}, {"totalHeight", -1}}), "Server canvas size out of range"},
      {"width past the limit", canvasReply({{"totalWidth", kMaxServerCanvasSide + 1}, {"totalHeight", 1080}}),
       "Server canvas size out of range"},
      {"width beyond 64 bits", canvasReply({{"totalWidth", 18446744073709551615ULL}, {"totalHeight", 1080}}),
       "Failed to parse server config"},
      {"width as text", canvasReply({{"totalWidth", "3840"}, {"totalHeight", 1080}}), "Failed to parse server config"},
      {"width as fraction", canvasReply({{"totalWidth", 3840.5}, {"totalHeight", 1080}}),
       "Failed to parse server config"},
      {"scene start before midnight", scheduleReply(serverJson([](auto& j) {
         // Scene times are minutes of the day from 0 to 1440, so -30 would be half past eleven on
         // the day before.
         j["timeOfDaySchedule"]["daySchedules"].front()["scenes"][0]["startMinutes"] = -30;
       })),
       ""},
      {"scene end after midnight", scheduleReply(serverJson([](auto& j) {
         j["timeOfDaySchedule"]["daySchedules"].front()["scenes"][0]["endMinutes"] = 100'000;
       })),
       ""},
      {"negative canvas margin", scheduleReply(serverJson([](auto& j) {
         j["intervalSchedule"]["scenes"][0]["canvasExtension"] = {
             {"left", -5}, {"top", 0}, {"right", 0}, {"bottom", 0}};
       })),
       ""},
      {"huge canvas margin", scheduleReply(serverJson([](auto& j) {
         // The value still fits a 32-bit integer, so it is read without trouble and only the range
         // check can refuse it.
         j["intervalSchedule"]["scenes"][0]["canvasExtension"] = {
             {"left", 0}, {"top", 0}, {"right", 2'000'000'000}, {"bottom", 0}};
       })),
       ""},
      {"not JSON", "{\"canvas\":", "Failed to parse server config"},
      {"not an object", "[1,2,3]", "Failed to parse server config"},
  };
  // Each case gets a new client and server at the same addresses, so nothing left over from one
  // reply can influence the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = machine("10.0.0.2", "Left");
    ConfigMachine side;
    side.displays = DisplayRect{0, 0, 1920, 1080};
    side.schedule = CombinedSchedule::defaultSchedule();
    side.wire(*client);
    ScriptedServer server(*this, makeUdp("10.0.0.1"), "10.0.0.1", clock);
    int requests = 0;
    auto sub = server.udp().messages().subscribe([&](const SyncMessage& m) {
      // The subscription sees all messages the server receives. Only configuration requests are
      // counted and answered; the connection's own messages pass by.
      if (m.command() != sync_command::configRequest) return;
      ++requests;
      server.udp().sendTo(SyncMessage::configResponse(c.reply), m.senderAddress());
    });
    runOnClock(client->sync->startAsClient(false));
    runOnClock(client->sync->connectToServer(ServerInfo("Stage", "10.0.0.1", "linux", "u-stage", 60'000, 1)));
    ASSERT_TRUE(client->sync->state().connectedServer.has_value());
    ServerConfigImportResult r;
    runOnClock([](NetworkSyncNotifier& n, ServerConfigImportResult& out) -> QCoro::Task<void> {
      out = co_await n.importServerConfig(true, true, false);
    }(*client->sync, r));
    // Canvas and scenes are asked for in one request, and a bad reply is not asked for again.
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(r.canvasImported || r.scenesImported) << r.toString().toStdString();
    // A reply that can't be read ends as an error, while a value out of range may end as the
    // reason for skipping one part. Joining all three texts lets one check cover each case.
    const QString text =
        r.error.value_or("") + "|" + r.canvasSkipReason.value_or("") + "|" + r.scenesSkipReason.value_or("");
    const QString expected = *c.expected ? QString(c.expected) : QString("Server schedule out of range");
    EXPECT_TRUE(text.contains(expected)) << text.toStdString();
    // Nothing may be stored or replaced, not even for a moment: a refused reply has to be judged
    // before the first change.
    EXPECT_EQ(side.stores, 0);
    EXPECT_EQ(side.replaces, 0);
    client->sync->stopSync();
    sub.cancel();
  }
}

namespace {

// An every-day schedule of scenes sharing the day equally, scene i showing `paths[i]` when given.
DaySchedule everyDayOf(const std::vector<std::string>& names, const std::vector<std::string>& paths = {}) {
  DaySchedule day = DaySchedule::defaultSchedule(DayType::everyDay);
  day.scenes.clear();
  const int n = static_cast<int>(names.size());
  for (int i = 0; i < n; ++i) {
    ScheduleScene s = ScheduleScene::allDay(names[static_cast<size_t>(i)]);
    // Multiplying before dividing makes each end equal the next start and the last end exactly
    // 1440, even if the day doesn't divide evenly. Four scenes give 0-360, 360-720, 720-1080 and
    // 1080-1440; seven give 0-205, 205-411 and so on.
    s.startMinutes = 1440 * i / n;
    s.endMinutes = 1440 * (i + 1) / n;
    // Fewer paths than names leave the later scenes without content, which the tests use for
    // scenes that have nothing to keep.
    if (static_cast<size_t>(i) < paths.size()) s.contentItems.set(0, MediaItem::video(paths[static_cast<size_t>(i)]));
    day.scenes.push_back(s);
  }
  return day;
}

// The answer is taken by value, so the coroutine holds its own copy even if the test changes its
// variable later. An empty answer stands for a dismissed question.
QCoro::Task<std::optional<bool>> answerWith(std::optional<bool> answer) { co_return answer; }

QCoro::Task<void> importScenes(NetworkSyncNotifier& n, ServerConfigImportResult& out) {
  // Asks for the scenes alone, so the canvas can't add a change or a reason for skipping to the
  // result.
  out = co_await n.importServerConfig(false, true, false);
}

}  // namespace

// The server has fewer scenes than this machine: its extra local scenes go only when the operator
// says so, and the question carries the counts of the list with the most local scenes.
TEST_F(NetworkSyncNotifierTest, ExtraLocalScenesGoOnlyWhenTheOperatorAgrees) {
  auto server = machine("10.0.0.1", "Stage");
  auto client = machine("10.0.0.2", "Left");
  ConfigMachine serverSide, clientSide;
  serverSide.displays = clientSide.displays = DisplayRect{0, 0, 1920, 1080};
  CombinedSchedule theirs = CombinedSchedule::defaultSchedule();
  theirs.intervalSchedule.scenes = {namedScene("Opening")};
  theirs.timeOfDaySchedule.daySchedules.set(DayType::everyDay, everyDayOf({"Morning", "Evening"}));
  serverSide.schedule = theirs;
  CombinedSchedule mine = CombinedSchedule::defaultSchedule();
  // Both lists are longer here than on the server: three interval scenes against one, and below
  // four day scenes against two. Even so only one question may be asked.
  mine.intervalSchedule.scenes = {namedScene("A", MediaItem::video("/local/a.mp4")), namedScene("B"), namedScene("C")};
  mine.timeOfDaySchedule.daySchedules.set(
      DayType::everyDay, everyDayOf({"M1", "M2", "M3", "M4"}, {"/local/m1.mp4", "/local/m2.mp4", "/local/m3.mp4"}));
  clientSide.schedule = mine;
  serverSide.wire(*server);
  clientSide.wire(*client);
  std::vector<std::pair<int, int>> asked;
  std::optional<bool> answer;
  NetworkSyncScreenPort screen;
  screen.onDeleteExtraScenes = [&](int serverCount, int localCount) {
    asked.emplace_back(serverCount, localCount);
    // The answer is read when the question comes, so the test changes the operator's mind by
    // assigning to the variable.
    return answerWith(answer);
  };
  client->sync->setScreenPort(std::move(screen));
  runOnClock(server->sync->startAsServer());
  runOnClock(client->sync->startAsClient(false));
  runOnClock(client->sync->connectToServer(ServerInfo("Stage", "10.0.0.1", "linux", "u-Stage", 60'000, 1)));
  ASSERT_TRUE(client->sync->state().connectedServer.has_value());

  // No (or the question dismissed): every local scene stays, and the scenes count as skipped.
  for (const std::optional<bool> no : {std::optional<bool>(false), std::optional<bool>()}) {
    answer = no;
    ServerConfigImportResult r;
    runOnClock(importScenes(*client->sync, r));
    EXPECT_FALSE(r.scenesImported) << r.toString().toStdString();
    EXPECT_TRUE(r.scenesSkipped);
    EXPECT_EQ(r.scenesSkipReason, QString("Cancelled by user"));
    EXPECT_EQ(clientSide.replaces, 0);
    // Compares the complete schedules as JSON, which would also show a renamed or retimed scene
    // and not just a missing one.
    EXPECT_EQ(clientSide.schedule->toJson(), mine.toJson());
  }
  // Every-day list: 2 on the server against 4 here (the interval list's 1 against 3 has fewer).
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{2, 4}, {2, 4}}));

  // Yes: the server's structure, each remaining local scene keeping its identity and content.
  answer = true;
  ServerConfigImportResult r;
  runOnClock(importScenes(*client->sync, r));
  EXPECT_TRUE(r.scenesImported) << r.toString().toStdString();
  ASSERT_EQ(clientSide.replaces, 1);
  const auto& interval = clientSide.schedule->intervalSchedule.scenes;
  ASSERT_EQ(interval.size(), 1u);
  // Pairing goes by position: A keeps its id and its clip and is now called Opening, while B and C
  // are gone.
  EXPECT_EQ(interval[0].id, mine.intervalSchedule.scenes[0].id);
  EXPECT_EQ(interval[0].name, "Opening");
  EXPECT_EQ(interval[0].contentItems.find(0)->value().path, "/local/a.mp4");
  const DaySchedule* day = clientSide.schedule->timeOfDaySchedule.daySchedules.find(DayType::everyDay);
  ASSERT_NE(day, nullptr);
  ASSERT_EQ(day->scenes.size(), 2u);
  // Taken from the schedule as it was built; the machine got a copy of it, so this one still shows
  // the state before the import.
  const DaySchedule* before = mine.timeOfDaySchedule.daySchedules.find(DayType::everyDay);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(day->scenes[i].id, before->scenes[i].id);
    // M1 becomes Morning and M2 becomes Evening. M3 is removed although it has content, since the
    // operator agreed.
    EXPECT_EQ(day->scenes[i].name, i == 0 ? "Morning" : "Evening");
    EXPECT_EQ(day->scenes[i].contentItems.find(0)->value().path, before->scenes[i].contentItems.find(0)->value().path);
  }
  // Two refusals and one consent make three: the earlier answers are not remembered for the next
  // import.
  EXPECT_EQ(asked.size(), 3u);
  server->sync->stopSync();
}

// The server's own file paths and MIDI mappings stay on the server: its reply leaves them out, and
// a client that is sent them anyway keeps none of them.
TEST_F(NetworkSyncNotifierTest, ServerContentPathsAndMappingsNeverReachTheClient) {
  const MidiMapping serverPad{1, 36, MidiMessageType::noteOn, 5};
  // Differs from the server's pad in channel, note and last value, so a mix-up of the two can't go
  // unnoticed.
  const MidiMapping localPad{0, 60, MidiMessageType::noteOn, 127};
  CombinedSchedule theirs = CombinedSchedule::defaultSchedule();
  theirs.intervalSchedule.scenes = {namedScene("One", MediaItem::video("/srv/one.mp4")),
                                    namedScene("Two", MediaItem::video("/srv/two.mp4"))};
  for (auto& scene : theirs.intervalSchedule.scenes) scene.midiMapping = serverPad;
  theirs.timeOfDaySchedule.daySchedules.set(DayType::everyDay,
                                            everyDayOf({"Day", "Night"}, {"/srv/day.mp4", "/srv/night.mp4"}));
  // This machine: one scene in each list, with content and a pad of its own.
  CombinedSchedule mine = CombinedSchedule::defaultSchedule();
  mine.intervalSchedule.scenes = {namedScene("Mine", MediaItem::video("/local/mine.mp4"))};
  mine.intervalSchedule.scenes[0].midiMapping = localPad;
  mine.timeOfDaySchedule.daySchedules.set(DayType::everyDay, everyDayOf({"All"}, {"/local/all.mp4"}));
  // Used for the real and the scripted server alike. An ASSERT inside leaves only this lambda and
  // not the test, so the lines after a call still run.
  auto expectNoServerContent = [&](const CombinedSchedule& now) {
    const auto& interval = now.intervalSchedule.scenes;
    ASSERT_EQ(interval.size(), 2u);
    // The first scene has a local partner and keeps that partner's clip and pad. The second has
    // none, so it takes its name from the server and stays without either.
    EXPECT_EQ(interval[0].contentItems.find(0)->value().path, "/local/mine.mp4");
    EXPECT_EQ(interval[0].midiMapping, std::optional<MidiMapping>(localPad));
    EXPECT_EQ(interval[1].name, "Two");
    EXPECT_TRUE(interval[1].contentItems.empty());
    EXPECT_FALSE(interval[1].midiMapping.has_value());
    const DaySchedule* day = now.timeOfDaySchedule.daySchedules.find(DayType::everyDay);
    ASSERT_NE(day, nullptr);
    ASSERT_EQ(day->scenes.size(), 2u);
    EXPECT_EQ(day->scenes[0].contentItems.find(0)->value().path, "/local/all.mp4");
    EXPECT_EQ(day->scenes[1].name, "Night");
    EXPECT_TRUE(day->scenes[1].contentItems.empty());
  };

  {
    SCOPED_TRACE("a real server");
    auto server = machine("10.0.0.1", "Stage");
    auto client = machine("10.0.0.2", "Left");
    ConfigMachine serverSide, clientSide;
    serverSide.displays = clientSide.displays = DisplayRect{0, 0, 1920, 1080};
    serverSide.schedule = theirs;
    clientSide.schedule = mine;
    serverSide.wire(*server);
    clientSide.wire(*client);
    runOnClock(server->sync->startAsServer());
    runOnClock(client->sync->startAsClient(false));
    runOnClock(client->sync->connectToServer(ServerInfo("Stage", "10.0.0.1", "linux", "u-Stage", 60'000, 1)));
    // Forgets the datagrams of the connection, so the loop below looks only at what the import
    // sent.
    bus->clearSent();
    ServerConfigImportResult r;
    runOnClock(importScenes(*client->sync, r));
    EXPECT_TRUE(r.scenesImported) << r.toString().toStdString();
    int replies = 0;
    for (const auto& sent : bus->sent()) {
      const auto m = SyncMessage::parseDatagram(sent.bytes, sent.fromIp, 9201);
      // Whatever can't be parsed or is another command is passed over; the count after the loop
      // makes sure that something was really examined.
      if (!m || m->command() != sync_command::configResponse) continue;
      ++replies;
      EXPECT_FALSE(m->data().contains("/srv/")) << m->data().toStdString();
      EXPECT_FALSE(m->data().contains("midiMapping")) << m->data().toStdString();
      // The name must be there: it proves that the reply does hold the schedule, so the missing
      // paths were left out of it on purpose.
      EXPECT_TRUE(m->data().contains("Night"));
    }
    EXPECT_EQ(replies, 1);
    ASSERT_TRUE(clientSide.schedule.has_value());
    expectNoServerContent(*clientSide.schedule);
    server->sync->stopSync();
  }

  // A server that sends them all the same, as content items or (day scenes) in the older path list.
  for (const bool olderPaths : {false, true}) {
    SCOPED_TRACE(olderPaths ? "scripted server, older path list" : "scripted server, content items");
    // The plain JSON of the schedule keeps paths and mappings, unlike the reply of a real server,
    // and so serves as the unwanted message.
    nlohmann::ordered_json schedule = theirs.toJson();
    // Day scenes also carry their paths in the older list, which a reader takes without the items.
    if (olderPaths) {
      for (auto& day : schedule["timeOfDaySchedule"]["daySchedules"]) {
        // With the content items removed, a reader has to fall back to the older list, which is
        // the second way a path could get in.
        for (auto& scene : day["scenes"]) scene.erase("contentItems");
      }
    }
    // These three checks guard the test itself: if the text carried no path or mapping, the client
    // would pass without having refused anything.
    ASSERT_TRUE(schedule.dump().find("/srv/night.mp4") != std::string::npos);
    ASSERT_TRUE(schedule.dump().find("/srv/two.mp4") != std::string::npos);
    ASSERT_TRUE(schedule.dump().find("midiMapping") != std::string::npos);
    const QString reply =
        QString::fromStdString(nlohmann::ordered_json{{"schedule", schedule}, {"includedFields", {"scenes"}}}.dump());
    auto client = machine("10.0.0.2", "Left");
    ConfigMachine side;
    side.displays = DisplayRect{0, 0, 1920, 1080};
    side.schedule = mine;
    side.wire(*client);
    ScriptedServer server(*this, makeUdp("10.0.0.1"), "10.0.0.1", clock);
    auto sub = server.udp().messages().subscribe([&](const SyncMessage& m) {
      if (m.command() == sync_command::configRequest)
        server.udp().sendTo(SyncMessage::configResponse(reply), m.senderAddress());
    });
    runOnClock(client->sync->startAsClient(false));
    runOnClock(client->sync->connectToServer(ServerInfo("Stage", "10.0.0.1", "linux", "u-stage", 60'000, 1)));
    ServerConfigImportResult r;
    runOnClock(importScenes(*client->sync, r));
    EXPECT_TRUE(r.scenesImported) << r.toString().toStdString();
    ASSERT_TRUE(side.schedule.has_value());
    expectNoServerContent(*side.schedule);
    client->sync->stopSync();
    sub.cancel();
  }
}

TEST(SyncStartEnvironment, PortAndBroadcastAddressOrTheDefaults) {
  const UdpServiceConfig defaults;
  // One port text serves for both binding and sending, and "a:b" separates them; surrounding
  // spaces are ignored. A wrong part rejects the whole field: "47001:" falls back to the default
  // for both ports and does not keep 47001. The fields are judged apart, so a bad port together
  // with an IPv6 address gives two warnings.
  const struct {
    QString port, broadcast;
    int bound, send;
    QString address;
    int warnings;
  } cases[] = {
      {"", "", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 0},
      {"47001", "127.255.255.255", 47001, 47001, "127.255.255.255", 0},
      {" 47001:47002 ", "", 47001, 47002, defaults.broadcastAddress, 0},
      {"0", "", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 1},
      {"65536", "", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 1},
      {"47001:", "", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 1},
      {"1:2:3", "", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 1},
      {"port", "::1", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 2},
      {"", "broadcast", defaults.port, defaults.sendPort(), defaults.broadcastAddress, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.port + " / " + c.broadcast).toStdString());
    QStringList warnings;
    const UdpServiceConfig got = udpServiceConfigFrom(c.port, c.broadcast, &warnings);
    EXPECT_EQ(got.port, c.bound);
    EXPECT_EQ(got.sendPort(), c.send);
    EXPECT_EQ(got.broadcastAddress, c.address);
    // An empty text means "not set" and must stay silent; only a text that was given and refused
    // is worth a warning.
    EXPECT_EQ(warnings.size(), c.warnings) << warnings.join('\n').toStdString();
  }
}
