#include "client_mode_fixture.h"

using namespace clientmodetest;

namespace {

// The follow issues as the client tells them.
std::optional<SyncFollowIssue> differ(int64_t server, int64_t local) {
  SyncFollowIssue i;
  i.serverDurationMs = server;
  i.localDurationMs = local;
  return i;
}
std::optional<SyncFollowIssue> silent(int64_t seconds) {
  SyncFollowIssue i;
  i.kind = SyncFollowIssue::Kind::serverSilent;
  i.silentSeconds = seconds;
  return i;
}
std::optional<SyncFollowIssue> noPositions(int64_t seconds) {
  SyncFollowIssue i;
  i.kind = SyncFollowIssue::Kind::noPositions;
  i.silentSeconds = seconds;
  return i;
}
std::optional<SyncFollowIssue> missing(int index) {
  SyncFollowIssue i;
  i.kind = SyncFollowIssue::Kind::serverSceneMissing;
  i.serverSceneIndex = index;
  return i;
}

TEST_F(ClientModeTest, DiscoveryPollsAndListsAnnouncedServers) {
  runOnClock(client->startDiscovery());
  EXPECT_EQ(client->state(), ClientSyncState::discovering);
  EXPECT_EQ(bus->countSent(sync_command::serverPoll, "10.0.0.2"), 1);
  clock.advance(3000);
  EXPECT_EQ(bus->countSent(sync_command::serverPoll, "10.0.0.2"), 2);

  server->announce("Stage", "u-stage", 65'000);
  settle();
  ASSERT_EQ(client->servers().size(), 1u);
  EXPECT_EQ(client->servers()[0].name(), "Stage");
  EXPECT_EQ(client->servers()[0].ip(), "10.0.0.1");
  EXPECT_EQ(client->servers()[0].platform(), "linux");
  EXPECT_EQ(client->servers()[0].durationMs(), 65'000);

  // The same uuid from a new address: one entry, newest address, same place.
  auto other = makeUdp("10.0.0.7");
  other->initialize();
  other->broadcast(SyncMessage::serverAnnounce("Side", "u-side", 0));
  settle();
  other->broadcast(SyncMessage(sync_command::serverAnnounce, "Stage\tu-stage\t65000\t1\tlinux"));
  settle();
  ASSERT_EQ(client->servers().size(), 2u);
  EXPECT_EQ(client->servers()[0].uuid(), "u-stage");
  EXPECT_EQ(client->servers()[0].ip(), "10.0.0.7");

  // A server silent for more than 30 s drops out at the next poll.
  clock.advance(34'000);
  EXPECT_TRUE(client->servers().empty());
  ASSERT_FALSE(lists.empty());
  EXPECT_TRUE(lists.back().empty());
}

TEST_F(ClientModeTest, IncompatiblePeersAreReportedOnceAndNeverListed) {
  std::vector<QString> reported;
  client->onIncompatibleServer = [&](const QString& n) { reported.push_back(n); };
  runOnClock(client->startDiscovery());
  server->announce("Future", "u-future", 0, 2);
  settle();
  server->announce("Future", "u-future", 0, 2);
  settle();
  server->send(SyncMessage(sync_command::serverAnnounce, "Old\t\t0"));  // no uuid, no version
  settle();
  EXPECT_EQ(reported, (std::vector<QString>{"Future"}));
  EXPECT_EQ(log.countSync("Rejected incompatible peer"), 1);
  EXPECT_TRUE(client->servers().empty());
}

TEST_F(ClientModeTest, ClockSyncDropsOutliersAndAveragesTheRest) {
  runOnClock(client->startDiscovery());
  server->sampleOffsets = {10, 12, 11, 200, 13};
  EXPECT_EQ(runOnClock(client->connectToServer(stageInfo(), playback.callbacks(clock))), "");
  EXPECT_EQ(client->clockOffsetMs(), 11);  // median 12 keeps 10, 11, 12, 13: 46 / 4
  ASSERT_EQ(playback.jitters.size(), 1u);
  EXPECT_NEAR(playback.jitters[0], std::sqrt(1.5), 1e-9);
  EXPECT_EQ(client->state(), ClientSyncState::synced);
  EXPECT_EQ(log.countSync("Clock sync complete"), 1);
  EXPECT_EQ(log.lastSync("Clock sync complete")->data["filtered"].toInt(), 4);
  EXPECT_EQ(log.countFile("Initial clock sync complete"), 1);
  // Discovery polling stops once connected.
  const int polls = bus->countSent(sync_command::serverPoll);
  clock.advance(9000);
  EXPECT_EQ(bus->countSent(sync_command::serverPoll), polls);
}

TEST_F(ClientModeTest, ExactOffsetKeepsWhatTheWholeMsArithmeticTruncates) {
  // The reported offset keeps its whole-ms arithmetic; the exact one averages the same retained
  // samples without truncating the midpoint or the mean.
  struct Case {
    std::vector<int64_t> samples;
    int64_t replyDelayMs;
    int64_t reported;
    double exact;
  } cases[] = {
      {{10, 12, 11, 200, 13}, 0, 11, 11.5},        // the outlier is left out of both
      {{-11, -12, -12, -12, -12}, 0, -11, -11.8},  // the mean truncates towards zero
      {{7, 7, 7, 7, 7}, 1, 7, 6.5},                // an odd round trip truncates the midpoint
  };
  runOnClock(client->startDiscovery());
  for (const auto& c : cases) {
    ClientMode fresh(*clientUdp, settings, log, clock);
    server->sampleOffsets = c.samples;
    server->replyDelayMs = c.replyDelayMs;
    EXPECT_EQ(runOnClock(fresh.connectToServer(stageInfo(), {})), "");
    EXPECT_EQ(fresh.clockOffsetMs(), c.reported) << c.samples[1];
    ASSERT_TRUE(fresh.exactClockOffsetMs().has_value());
    EXPECT_NEAR(*fresh.exactClockOffsetMs(), c.exact, 1e-9) << c.samples[1];
    fresh.disconnect();
    EXPECT_FALSE(fresh.exactClockOffsetMs().has_value());
  }
}

TEST_F(ClientModeTest, TimelineUsesTheExactOffset) {
  runOnClock(client->startDiscovery());
  server->announce("Stage", "u-stage");
  settle();
  // The server's clock is 11.8 ms behind: reported offset −11, timeline offset −11.8.
  server->sampleOffsets = {-11, -12, -12, -12, -12};
  EXPECT_EQ(runOnClock(client->connectToServer(stageInfo(), playback.callbacks(clock))), "");
  ASSERT_EQ(client->clockOffsetMs(), -11);
  server->offsetMs = -12;  // stamps 312s on the 12 ms behind clock: elapsed 20 reads as 20.2
  playback.position = 5017;
  sample(5000, 20, 0);
  // 5000 + round(20.2) − 5017; the whole-ms offset would make it 4.
  EXPECT_EQ(statuses.back(), "In sync (drift: 3ms)");
  EXPECT_EQ(log.lastSync("Clock sync position")->data["clockOffset"].toLongLong(), -11);
  EXPECT_EQ(log.lastSync("Clock sync position")->data["elapsed"].toLongLong(), 20);
  clock.advance(1000);
  EXPECT_EQ(client->getEstimatedServerPosition(), 6020);  // not 6021
}

TEST_F(ClientModeTest, SingleSampleAndNoSampleClockSync) {
  runOnClock(client->startDiscovery());
  // Only the third request is answered: the others time out after 2 s each.
  int asked = 0;
  auto sub = server->udp().messages().subscribe([&](const SyncMessage& m) {
    if (m.command() == sync_command::clockSyncRequest) server->silent = (++asked != 2);
  });
  server->silent = true;
  server->offsetMs = -7;
  EXPECT_EQ(runOnClock(client->connectToServer(stageInfo(), playback.callbacks(clock))), "");
  EXPECT_EQ(client->clockOffsetMs(), -7);
  EXPECT_EQ(playback.jitters, (std::vector<double>{0}));
  sub.cancel();

  ClientMode second(*clientUdp, settings, log, clock);
  server->silent = true;
  EXPECT_EQ(runOnClock(second.connectToServer(stageInfo(), {})), "Clock sync failed with Stage");
  EXPECT_FALSE(second.isClockSynced());
  EXPECT_EQ(second.state(), ClientSyncState::connecting);
}

TEST_F(ClientModeTest, ClockRefreshEveryThirtySecondsReportsTheNewOffset) {
  std::vector<int64_t> offsets;
  client->onClockOffsetUpdated = [&](int64_t o) { offsets.push_back(o); };
  connect(30);
  server->offsetMs = 42;
  clock.advance(30'000);
  clock.advance(1000);
  EXPECT_EQ(client->clockOffsetMs(), 42);
  EXPECT_EQ(offsets, (std::vector<int64_t>{30, 42}));
  EXPECT_EQ(log.countFile("Clock offset refreshed"), 1);
}

// The link drops for 20 s, and the 30 s refresh of the clock offset that falls inside finds no
// server; the server changes scene meanwhile. The last good offset is still the best estimate: the
// client corrects with it as soon as its new scene has started, on the server's frame well inside
// 3 s of the link's return, and asks for a refresh on the first datagram it hears from the server
// (not at the next 30 s refresh) whether or not that refresh is answered at once.
TEST_F(ClientModeTest, AfterAnOutageTheClientCorrectsAtOnceWithTheKeptOffset) {
  struct Case {
    const char* what;
    int64_t answersLostForMs;  // after the return, the server's clock-sync answers are lost this long
  } cases[] = {{"the refresh is answered", 0}, {"the refresh is not answered at first", 8000}};
  runOnClock(client->startDiscovery());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->disconnect();
    server->offsetMs = 30;
    ASSERT_EQ(runOnClock(client->connectToServer(stageInfo(), playback.callbacks(clock))), "");
    log.clear();
    playback.seeks.clear();
    playback.scenes.clear();
    const int64_t connected = clock.wallNowMs();
    // The server plays a scene from `serverFrom` at `serverAt`; the client's picture likewise.
    int scene = 0;
    int64_t serverFrom = 1000, serverAt = connected;
    int64_t pictureFrom = 1000, pictureAt = connected;
    auto serverPos = [&](int64_t now) { return serverFrom + now - serverAt; };
    auto picture = [&](int64_t now) { return pictureFrom + std::max<int64_t>(0, now - pictureAt); };
    std::optional<int64_t> sceneStartsAt;
    std::optional<bool> syncedAtSeek;
    // One 312 from the server, as the client's picture stands.
    auto hear = [&]() {
      const int64_t now = clock.wallNowMs();
      if (sceneStartsAt && now >= *sceneStartsAt) {  // the new scene took 500 ms to start, at its beginning
        sceneStartsAt.reset();
        pictureFrom = 0;
        pictureAt = now;
        client->notifyLocalSceneTransitionComplete();
      }
      playback.position = picture(now);
      const size_t seeks = playback.seeks.size(), scenes = playback.scenes.size();
      server->position(serverPos(now), 0, 60'000, SyncPlaybackState::playing, scene);
      settle();
      if (playback.scenes.size() > scenes && scenes > 0) sceneStartsAt = now + 500;
      if (playback.seeks.size() > seeks) {  // held: on screen when due
        pictureFrom = playback.seeks.back();
        pictureAt = now + *playback.dues.back();
        syncedAtSeek = client->isClockSynced();
      }
    };
    auto step = [&]() {
      hear();
      clock.advance(200);
    };
    auto runUntil = [&](int64_t t) {
      while (clock.wallNowMs() < t) step();
    };

    runUntil(connected + 25'000);
    ASSERT_TRUE(playback.seeks.empty()) << "in step before the outage";
    bus->setHostDown("10.0.0.2", true);
    runUntil(connected + 35'000);
    scene = 1;  // the cue: the server starts its next scene
    serverFrom = 0;
    serverAt = clock.wallNowMs();
    for (int i = 0; i < 3; ++i) server->send(SyncMessage::intervalSceneChange(1));
    runUntil(connected + 45'000);
    ASSERT_EQ(log.countSync("Clock sync failed - no responses"), 1) << "the refresh fell in the outage";
    ASSERT_FALSE(client->isClockSynced());

    server->silent = c.answersLostForMs > 0;
    bus->setHostDown("10.0.0.2", false);
    const int64_t back = clock.wallNowMs();
    const int requests = bus->countSent(sync_command::clockSyncRequest, "10.0.0.2");
    hear();  // the first datagram heard from the server
    EXPECT_EQ(bus->countSent(sync_command::clockSyncRequest, "10.0.0.2"), requests + 1);
    clock.advance(200);
    EXPECT_EQ(playback.scenes, (std::vector<int>{0, 1})) << "the cue is followed";

    runUntil(back + 3000);
    ASSERT_EQ(playback.seeks.size(), 1u) << "corrected once the scene started";
    EXPECT_EQ(syncedAtSeek, c.answersLostForMs == 0) << "with the kept offset while the refresh was pending";
    EXPECT_LE(std::llabs(picture(clock.wallNowMs()) - serverPos(clock.wallNowMs())), 33) << "on the server's frame";

    runUntil(back + c.answersLostForMs);
    server->silent = false;
    runUntil(back + c.answersLostForMs + 2500);
    EXPECT_TRUE(client->isClockSynced());
    EXPECT_LT(clock.wallNowMs(), connected + 60'000) << "before the next 30 s refresh";
    EXPECT_EQ(log.countFile("Clock offset refreshed"), 1);
    EXPECT_EQ(log.countFile("Initial clock sync complete"), 0);
    EXPECT_EQ(playback.seeks.size(), 1u);
  }
}

// Between the 30 s refreshes the offset moves at the clocks' rate: the timeline carries it
// forward at the rate measured over the recent syncs instead of holding it, so the position it
// gives does not go stale. The reported offset stays the last sync's.
TEST_F(ClientModeTest, TimelineCarriesTheOffsetAtTheClocksRate) {
  struct Case {
    const char* what;
    std::vector<int64_t> syncs;  // the server clock's offset at each clock sync, 30 s apart
    int64_t later;               // its offset 15 s after the last sync
  } cases[] = {
      {"2 ms a sync: 1 ms carried", {30, 32, 34, 36}, 37},
      {"falling", {36, 34, 32, 30}, 29},
      {"one 30 s pair does not measure a rate", {30, 32}, 32},
      {"a clock that was set starts the measurement again", {30, 32, 34, 60}, 60},
  };
  runOnClock(client->startDiscovery());
  server->announce("Stage", "u-stage");
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->offsetMs = c.syncs.front();
    ASSERT_EQ(runOnClock(client->connectToServer(stageInfo(), playback.callbacks(clock))), "");
    for (size_t i = 1; i < c.syncs.size(); ++i) {
      server->offsetMs = c.syncs[i];
      for (int waited = 0; client->clockOffsetMs() != c.syncs[i] && waited < 31'000; waited += 10) clock.advance(10);
    }
    ASSERT_EQ(client->clockOffsetMs(), c.syncs.back());
    clock.advance(15'000);
    server->offsetMs = c.later;
    playback.position = 5020;  // on the server's timeline
    sample(5000, 20, 0);
    EXPECT_EQ(statuses.back(), "In sync (drift: 0ms)");
    client->disconnect();
  }
}

TEST_F(ClientModeTest, ServerLostIsReportedOnceAndRearmedByAMessage) {
  connect();
  server->silent = true;
  // Announces keep it alive; silence does not.
  clock.advance(30'000);
  EXPECT_TRUE(lost.empty());
  clock.advance(6'000);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].uuid(), "u-stage");
  EXPECT_EQ(statuses.back(), "Lost connection to Stage");
  clock.advance(30'000);
  EXPECT_EQ(lost.size(), 1u);
  server->announce("Stage", "u-stage");
  settle();
  clock.advance(36'000);
  EXPECT_EQ(lost.size(), 2u);
}

// A client that plays live but cannot follow says why, as it happens, instead of leaving its last
// grade standing: the two lengths differ (every sample is skipped), or nothing at all has come from
// the server for eleven seconds and more (counted on in whole seconds, also after the server is
// reported lost). It follows again at the next sample it can judge; a client not playing live
// follows nothing and says nothing.
TEST_F(ClientModeTest, AClientThatDoesNotFollowItsServerSaysWhy) {
  std::vector<std::optional<SyncFollowIssue>> told;
  qv::Subscription sub = client->followIssueStream().subscribe([&](const auto& i) { told.push_back(i); });
  connect(0);
  playback.position = 1000;
  sample(1000, 0);
  EXPECT_EQ(client->followIssue(), std::nullopt);
  playback.duration = 59'500;
  sample(1200, 0);
  EXPECT_EQ(client->followIssue(), differ(60'000, 59'500));
  for (int i = 0; i < 20; ++i) sample(1400 + i * 200, 0);
  EXPECT_EQ(client->followIssue(), differ(60'000, 59'500));
  playback.duration = 60'000;
  sample(5400, 0);
  EXPECT_EQ(client->followIssue(), std::nullopt);

  // The server goes quiet, clock answers and all: 10.9 s is not yet silence (its announcements
  // come every 5 s, and one may be lost), 11 s is; the count goes on past the server-lost report at
  // 30 s.
  server->silent = true;
  clock.advance(10'700);
  EXPECT_EQ(client->followIssue(), std::nullopt);
  clock.advance(300);
  EXPECT_EQ(client->followIssue(), silent(11));
  clock.advance(29'000);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(client->followIssue(), silent(40));
  // Not live: nothing is followed, nothing is claimed.
  playback.live = false;
  EXPECT_EQ(client->followIssue(), std::nullopt);
  playback.live = true;
  // A scene change restarts the wait; a position ends it.
  server->send(SyncMessage::intervalSceneChange(1));
  settle();
  EXPECT_EQ(client->followIssue(), std::nullopt);
  playback.position = 100;
  sample(100, 0, 0);
  EXPECT_EQ(client->followIssue(), std::nullopt);

  // What was told, each change once: the lengths, in step, silence counted second by second from
  // 11 to 40, in step again (the scene change came while the count was told at its next tick).
  ASSERT_GE(told.size(), 4u);
  EXPECT_EQ(told[0], differ(60'000, 59'500));
  EXPECT_EQ(told[1], std::nullopt);
  EXPECT_EQ(told[2], silent(11));
  for (size_t k = 3; k + 1 < told.size(); ++k) EXPECT_EQ(told[k], silent(static_cast<int64_t>(k) + 9)) << k;
  EXPECT_EQ(told.back(), std::nullopt);
  client->disconnect();
  // The scene change was the server's first word after a refresh that found none, so it started a
  // refresh at once, asking a server that stays silent: its samples run out before the test ends,
  // so nothing is left waiting.
  clock.advance(20'000);
  settle();
  sub.cancel();
}

// Silence is silence of the server, not of its positions: on a scene without a duration (a
// picture) it sends none, but it announces itself every 5 s and answers the clock samples, and a
// client that shows the same picture follows it. The silence counts from the last of them.
TEST_F(ClientModeTest, AServerHeardWithoutPositionsIsNotSilent) {
  std::vector<std::optional<SyncFollowIssue>> told;
  qv::Subscription sub = client->followIssueStream().subscribe([&](const auto& i) { told.push_back(i); });
  connect(0);
  playback.duration = 0;
  // Five announcements 5 s apart, then none: the clock refresh at 30 s is the server's last word.
  for (int i = 0; i < 5; ++i) {
    clock.advance(5000);
    server->announce("Stage", "u-stage");
    settle();
    EXPECT_EQ(client->followIssue(), std::nullopt) << "announcement " << i;
  }
  clock.advance(11'000);
  EXPECT_EQ(client->followIssue(), std::nullopt) << "11 s after the last announcement, 6 s after the clock answers";
  server->silent = true;
  clock.advance(4700);
  EXPECT_EQ(client->followIssue(), std::nullopt) << "10.5 s after the last clock answer";
  clock.advance(600);
  EXPECT_EQ(client->followIssue(), silent(11));
  clock.advance(1000);  // told at the next second's look
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), silent(11)) << "nothing was told before";
  client->disconnect();
  sub.cancel();
}

// A server that stops its show still runs: it announces itself every 5 s (with the length it had
// on air) and answers clock samples, but sends no position, and nothing says that it stopped. While
// the scene here has a duration, 11 s without a position is said (counted on, as long as it lasts:
// no grade of the samples from before), as it is for a server just chosen that plays nothing; a
// picture (no duration) waits for no position and stays followed. The server's next scene-change
// burst starts the count again, and its positions end it.
TEST_F(ClientModeTest, AServerHeardWithoutPositionsForASceneWithADurationIsSaid) {
  std::vector<std::optional<SyncFollowIssue>> told;
  qv::Subscription sub = client->followIssueStream().subscribe([&](const auto& i) { told.push_back(i); });
  connect(0);
  playback.position = 1000;
  for (int i = 0; i < 10; ++i) sample(1000 + i * 200, 0);
  EXPECT_EQ(client->followIssue(), std::nullopt);

  // The server stops its show: announcements and clock answers go on, positions end.
  auto announceFor = [&](int64_t ms) {
    for (int64_t t = 0; t < ms; t += 1000) {
      clock.advance(1000);
      if ((clock.wallNowMs() / 1000) % 5 == 0) {
        server->announce("Stage", "u-stage");
        settle();
      }
    }
  };
  announceFor(10'000);
  EXPECT_EQ(client->followIssue(), std::nullopt) << "10 s";
  announceFor(1000);
  EXPECT_EQ(client->followIssue(), noPositions(11));
  announceFor(29'000);
  EXPECT_EQ(client->followIssue(), noPositions(40));
  announceFor(40'000);
  EXPECT_EQ(client->followIssue(), noPositions(80)) << "never lost: the server is heard";
  EXPECT_TRUE(lost.empty());
  // A picture waits for no position; not live, nothing is claimed.
  playback.duration = 0;
  EXPECT_EQ(client->followIssue(), std::nullopt);
  playback.duration = 60'000;
  playback.live = false;
  EXPECT_EQ(client->followIssue(), std::nullopt);
  playback.live = true;
  EXPECT_EQ(client->followIssue(), noPositions(80));

  // The server starts a scene: the count starts again, and its positions end it.
  server->send(SyncMessage::intervalSceneChange(1));
  settle();
  EXPECT_EQ(client->followIssue(), std::nullopt);
  announceFor(11'000);
  EXPECT_EQ(client->followIssue(), noPositions(11));
  server->position(100, 0, 60'000, SyncPlaybackState::playing, 1);
  settle();
  EXPECT_EQ(client->followIssue(), std::nullopt);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), noPositions(11)) << "nothing was told before";
  EXPECT_EQ(told.back(), std::nullopt);
  client->disconnect();
  sub.cancel();
}

// The server plays an interval scene beyond this show's list (its 5th, with four here): nothing
// here can show it, and its positions are of other content. The client says so as soon as it
// hears of the scene and corrects nothing to that timeline, however far it is; back on a scene
// the show has, it follows again. Without an interval run here there is nothing to say.
TEST_F(ClientModeTest, AServerSceneBeyondThisShowIsSaidAndNotFollowed) {
  std::vector<std::optional<SyncFollowIssue>> told;
  qv::Subscription sub = client->followIssueStream().subscribe([&](const auto& i) { told.push_back(i); });
  connect(0);
  playback.sceneCount = 4;
  server->send(SyncMessage::intervalSceneChange(3));
  settle();
  EXPECT_EQ(client->followIssue(), std::nullopt) << "the last scene of four";
  server->send(SyncMessage::intervalSceneChange(4));
  settle();
  EXPECT_EQ(client->followIssue(), missing(4));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), missing(4)) << "told as the scene is heard of, not a tick later";
  playback.position = 1000;
  for (int i = 0; i < 15; ++i) {
    server->position(30'000 + i * 200, 0, 60'000, SyncPlaybackState::playing, 4);
    settle();
    clock.advance(200);
  }
  EXPECT_TRUE(playback.seeks.empty()) << "a 29 s gap to another scene's timeline";
  EXPECT_TRUE(playback.drifts.empty());
  EXPECT_EQ(client->followIssue(), missing(4));
  playback.sceneCount.reset();
  EXPECT_EQ(client->followIssue(), std::nullopt) << "no interval run here";
  playback.sceneCount = 4;

  server->send(SyncMessage::intervalSceneChange(1));
  settle();
  EXPECT_EQ(client->followIssue(), std::nullopt);
  client->notifyLocalSceneTransitionComplete();
  for (int i = 0; i < 3; ++i) {
    server->position(30'000 + i * 200, 0, 60'000, SyncPlaybackState::playing, 1);
    settle();
    clock.advance(200);
  }
  EXPECT_EQ(playback.seeks.size(), 1u) << "the scene start is corrected at once";
  EXPECT_EQ(told.back(), std::nullopt);
  client->disconnect();
  sub.cancel();
}

TEST_F(ClientModeTest, TransportCommandsFromTheServerOnly) {
  connect();
  server->send(SyncMessage::playbackStateChange(SyncPlaybackState::playing, 65'000));
  settle();
  EXPECT_EQ(playback.seeks, (std::vector<int64_t>{65'000}));
  EXPECT_EQ(statuses.back(), "Seeked to 1:05");
  server->send(SyncMessage(302, "SEEK:abc"));
  settle();
  EXPECT_EQ(playback.seeks.size(), 1u);
  server->send(SyncMessage(302, "stop"));
  settle();
  EXPECT_EQ(playback.pauses, 1);
  EXPECT_EQ(playback.seeks.back(), 0);
  EXPECT_EQ(statuses.back(), "Stopped");
  server->send(SyncMessage(302, "PAUSE"));
  settle();
  EXPECT_EQ(playback.pauses, 2);
  server->send(SyncMessage(302, "PLAY"));
  settle();
  EXPECT_EQ(playback.plays, 1);
  EXPECT_EQ(statuses.back(), "Playing");

  auto stranger = makeUdp("10.0.0.66");
  stranger->initialize();
  stranger->broadcast(SyncMessage(302, "SEEK:1234"));
  stranger->broadcast(SyncMessage(320, "5"));
  settle();
  EXPECT_EQ(playback.seeks.size(), 2u);
  EXPECT_TRUE(playback.scenes.empty());
  EXPECT_EQ(playback.dues, (std::vector<std::optional<int64_t>>(2, std::nullopt)))
      << "the server's seek and stop are plain seeks";
}

TEST_F(ClientModeTest, SceneBurstAppliesOnceAndPositionRepeatsChangeNothing) {
  connect();
  for (int i = 0; i < 3; ++i) server->send(SyncMessage::intervalSceneChange(2));
  settle();
  EXPECT_EQ(playback.scenes, (std::vector<int>{2}));
  EXPECT_EQ(client->serverIntervalSceneIndex(), 2);
  EXPECT_EQ(statuses.back(), "Scene changed to 3");
  server->position(1000, 0, 60'000, SyncPlaybackState::playing, 2);
  settle();
  EXPECT_EQ(playback.scenes.size(), 1u);
  server->position(1000, 0, 60'000, SyncPlaybackState::playing, 4);
  settle();
  EXPECT_EQ(playback.scenes, (std::vector<int>{2, 4}));
  EXPECT_EQ(log.countSync("Interval scene change applied"), 2);
}

// A scene the server tells (a cue, its Go Live) awaits the server here until it has reached the
// outputs; only that scene, so a scene changed here alone starts at once. Where the server plays
// the scene it told the client to show is known only once a position of that scene has come after
// the change: not from the positions of the scene before, nor from an old one. It is where the
// server will be the given time ahead, in the clip's length.
TEST_F(ClientModeTest, TheServersPositionInANewSceneIsKnownOnceItPlaysIt) {
  connect(0);
  server->position(50'000, 0, 60'000, SyncPlaybackState::playing, 0);
  settle();
  EXPECT_EQ(client->serverPositionInAppliedScene(330), 50'330);
  EXPECT_TRUE(client->appliedSceneAwaitsServer(0)) << "the first scene heard of, before it reached the outputs";
  client->notifyLocalSceneTransitionComplete();
  EXPECT_FALSE(client->appliedSceneAwaitsServer(0)) << "on the outputs";
  // A cue: the server changes scenes alongside; the client's start waits for the server's.
  clock.advance(200);
  server->send(SyncMessage::intervalSceneChange(2));
  settle();
  EXPECT_TRUE(client->appliedSceneAwaitsServer(2));
  EXPECT_FALSE(client->appliedSceneAwaitsServer(1)) << "another scene, changed here alone";
  // The server's Go Live: its first scene comes while it plays nothing.
  clock.advance(1500);
  server->send(SyncMessage::intervalSceneChange(1));
  settle();
  EXPECT_TRUE(client->appliedSceneAwaitsServer(1));
  EXPECT_EQ(client->serverPositionInAppliedScene(330), std::nullopt) << "the server still changes scenes";
  clock.advance(1500);
  server->position(100, 0, 60'000, SyncPlaybackState::playing, 1);
  settle();
  clock.advance(200);
  EXPECT_EQ(client->serverPositionInAppliedScene(330), 100 + 200 + 330);
  EXPECT_EQ(client->serverPositionInAppliedScene(59'900), 100 + 200 + 59'900 - 60'000) << "wrapped in the clip";
  clock.advance(1000);
  EXPECT_EQ(client->serverPositionInAppliedScene(330), std::nullopt) << "no position for more than a second";
}

// The server's Go Live on the scene the client already shows sends the burst of that scene: the
// scene starts again here with the server's (told with startsNow, awaiting the server's position
// again), instead of playing on where it was and jumping back once the server's positions come.
// The burst's copies start nothing more, and neither do the positions that name the scene.
TEST_F(ClientModeTest, TheServersGoLiveOnTheSceneShownHereStartsItAgain) {
  connect(0);
  for (int i = 0; i < 3; ++i) server->send(SyncMessage::intervalSceneChange(1));
  settle();
  EXPECT_EQ(playback.scenes, (std::vector<int>{1}));
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{1}));
  client->notifyLocalSceneTransitionComplete();
  server->position(40'000, 0, 60'000, SyncPlaybackState::playing, 1);
  settle();
  clock.advance(20'000);
  server->position(60'000 - 1, 0, 60'000, SyncPlaybackState::playing, 1);
  settle();
  EXPECT_EQ(playback.scenes.size(), 1u) << "positions naming the scene start nothing";
  EXPECT_FALSE(client->appliedSceneAwaitsServer(1));

  // The server stops and goes live again on the same scene.
  clock.advance(5000);
  server->send(SyncMessage::intervalSceneChange(1));
  clock.advance(50);
  server->send(SyncMessage::intervalSceneChange(1));
  clock.advance(50);
  server->send(SyncMessage::intervalSceneChange(1));
  settle();
  EXPECT_EQ(playback.scenes, (std::vector<int>{1, 1}));
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{1, 1}));
  EXPECT_TRUE(client->appliedSceneAwaitsServer(1));
  EXPECT_EQ(client->serverPositionInAppliedScene(330), std::nullopt) << "the position before the Go Live is old";
  EXPECT_EQ(log.countSync("Interval scene started again by the server"), 1);
  EXPECT_EQ(log.countSync("Interval scene change applied"), 1) << "the scene did not change";
}

// A burst's three copies carry nothing but the scene's index, and a machine short of processor
// time handles them late: copies handled 1.2 s after the first (with the server's first position
// in the scene, sent between them) are still copies, not the server's Go Live on that scene. A new
// burst of the scene is told by what the server said since the first: a position stamped more than
// the burst's second later, or two announcements (a scene without positions); one is not enough.
TEST_F(ClientModeTest, ALateCopyOfABurstIsNoNewStart) {
  connect(0);
  server->send(SyncMessage::intervalSceneChange(2));
  settle();
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{2}));
  // Held up 1.2 s (the new scene loading): copy two, the position of 80 ms after the first copy,
  // copy three.
  clock.advance(1200);
  server->send(SyncMessage::intervalSceneChange(2));
  server->position(0, 1200 - 80, 60'000, SyncPlaybackState::playing, 2);
  server->send(SyncMessage::intervalSceneChange(2));
  settle();
  EXPECT_EQ(playback.scenes, (std::vector<int>{2}));
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{2}));
  EXPECT_EQ(log.countSync("Interval scene started again by the server"), 0);
  // Held up for seconds with an announcement among the waiting datagrams: still a copy.
  clock.advance(4000);
  server->announce("Stage", "u-stage");
  server->send(SyncMessage::intervalSceneChange(2));
  settle();
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{2}));

  // The server plays the scene, then goes live on it again: a new burst.
  client->notifyLocalSceneTransitionComplete();
  for (int i = 0; i < 10; ++i) sample(1000 + i * 200, 0, 200);
  for (int i = 0; i < 3; ++i) server->send(SyncMessage::intervalSceneChange(2));
  settle();
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{2, 2}));
  EXPECT_EQ(log.countSync("Interval scene started again by the server"), 1);

  // A scene without a duration sends no position: a second announcement tells the next burst.
  for (int i = 0; i < 3; ++i) server->send(SyncMessage::intervalSceneChange(3));
  settle();
  clock.advance(5000);
  server->announce("Stage", "u-stage");
  settle();
  clock.advance(5000);
  server->announce("Stage", "u-stage");
  settle();
  for (int i = 0; i < 3; ++i) server->send(SyncMessage::intervalSceneChange(3));
  settle();
  EXPECT_EQ(playback.startedScenes, (std::vector<int>{2, 2, 3, 3}));
}

// Hostile numbers from the connected server's address: each datagram is dropped with one log line
// and reaches no callback; the largest scene index in range is applied without overflow.
TEST_F(ClientModeTest, OutOfRangeNumbersAreDroppedAndLoggedOnce) {
  connect();
  const std::vector<SyncMessage> hostile = {
      SyncMessage(320, "9223372036854775807"),
      SyncMessage(320, "2147483648"),
      SyncMessage(320, "-1"),
      SyncMessage(312, "1\t2\tPLAY\ttrue\t60000\t4294967298"),
      SyncMessage(302, "SEEK:99999999999999999999"),
      SyncMessage(201, "Evil\tu-evil\t60000\t4294967297\tlinux"),
  };
  for (const auto& m : hostile) server->udp().sendTo(m, "10.0.0.2");
  settle();
  EXPECT_TRUE(playback.scenes.empty());
  EXPECT_TRUE(playback.seeks.empty());
  EXPECT_EQ(log.countConsoleStartingWith("Error parsing UDP message: "), static_cast<int>(hostile.size()));
  EXPECT_EQ(log.countSync("Rejected incompatible peer"), 0) << "the wrapped version never reached discovery";
  for (const auto& s : client->servers()) EXPECT_NE(s.uuid(), "u-evil");

  server->send(SyncMessage(320, "2147483647"));
  settle();
  EXPECT_EQ(playback.scenes, (std::vector<int>{2147483647}));
  EXPECT_EQ(statuses.back(), "Scene changed to 2147483648");
}

TEST_F(ClientModeTest, DisconnectForgetsServerAndCorrectionState) {
  connect(30);
  correctOnce(5000, 4000);
  client->disconnect();
  settle();
  EXPECT_FALSE(client->connectedServer().has_value());
  EXPECT_FALSE(client->clockOffsetMs().has_value());
  EXPECT_EQ(client->state(), ClientSyncState::idle);
  EXPECT_EQ(client->seekProjectionMs(), 250);
  EXPECT_EQ(statuses.back(), "Disconnected");
  // Nothing follows the old server any more.
  server->send(SyncMessage(302, "SEEK:1"));
  settle();
  EXPECT_EQ(playback.seeks.size(), 1u);
}

}  // namespace
