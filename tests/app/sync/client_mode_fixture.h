// The client session's test fixture: a scripted server on the in-memory network, the client
// session over a fake playback, and what the session publishes. Shared by the session's tests and
// the drift correction's.
#pragma once

#include "app/core/sync/client_mode.h"
#include "app/core/sync/sync_stability_metrics.h"
#include "support/sync/sync_fixture.h"

namespace clientmodetest {

using namespace quorvel;
using namespace synctest;

constexpr int64_t kHeadroomMs = ClientMode::kSeekHeadroomMs;

class ClientModeTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    server = std::make_unique<ScriptedServer>(*this, makeUdp("10.0.0.1"), "10.0.0.1", clock);
    clientUdp = makeUdp("10.0.0.2");
    client = std::make_unique<ClientMode>(*clientUdp, settings, log, clock);
    statusSub = client->syncStatusStream().subscribe([this](const QString& s) { statuses.push_back(s); });
    serversSub = client->serversStream().subscribe([this](const std::vector<ServerInfo>& l) { lists.push_back(l); });
    lostSub = client->serverLostStream().subscribe([this](const ServerInfo& s) { lost.push_back(s); });
  }
  void TearDown() override {
    statusSub.cancel();
    serversSub.cancel();
    lostSub.cancel();
    client.reset();
    clientUdp.reset();
    server.reset();
    SyncTest::TearDown();
  }

  ServerInfo stageInfo() { return ServerInfo("Stage", "10.0.0.1", "linux", "u-stage", 60'000, 1, clock.wallNow()); }

  // Discovery, then a connect with the given clock offset.
  void connect(int64_t offset = 30) {
    runOnClock(client->startDiscovery());
    server->announce("Stage", "u-stage");
    settle();
    server->offsetMs = offset;
    EXPECT_EQ(runOnClock(client->connectToServer(stageInfo(), playback.callbacks(clock))), "");
    ASSERT_EQ(client->clockOffsetMs(), offset);
    log.clear();
  }

  // One 312 with the given server position and elapsed time, then `stepMs` of time.
  void sample(int64_t serverPos, int64_t elapsed = 20, int64_t stepMs = 200, int64_t duration = 60'000) {
    server->position(serverPos, elapsed, duration);
    settle();
    clock.advance(stepMs);
  }

  // Five out-of-tolerance samples: one corrective seek (learning armed), then the grace window.
  void correctOnce(int64_t serverPos, int64_t localPos) {
    for (int i = 0; i < 5; ++i) {
      playback.position = localPos;
      sample(serverPos);
    }
  }

  MemorySyncSettings settings;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<UdpService> clientUdp;
  std::unique_ptr<ClientMode> client;
  FakePlayback playback;
  std::vector<QString> statuses;
  std::vector<std::vector<ServerInfo>> lists;
  std::vector<ServerInfo> lost;
  qv::Subscription statusSub, serversSub, lostSub;
};

}  // namespace clientmodetest
