// Shared set-up of the role tests: an in-memory network on the virtual clock, recording logs, a
// scriptable server end and a simulated local playback for the client's callbacks.
#pragma once

#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/sync/client_mode.h"
#include "app/core/sync/datagram_socket.h"
#include "app/core/sync/server_mode.h"
#include "app/core/sync/sync_message.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "support/qv_test.h"
#include "support/sync/recording_sync_log.h"

namespace synctest {

using namespace quorvel;

class SyncTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    bus = std::make_unique<InMemoryDatagramBus>(clock);
    bus->setLink({0, 0, 0});
  }
  void TearDown() override {
    bus.reset();
    qvtest::UserDirTest::TearDown();
  }

  std::unique_ptr<UdpService> makeUdp(const QString& ip) {
    InMemoryDatagramBus* b = bus.get();
    return std::make_unique<UdpService>(
        log, UdpServiceConfig{}, [b, ip]() { return b->createSocket(ip); }, clock);
  }

  // Runs a task on virtual time until it finishes (or `maxMs` passes); returns the error text of
  // a SyncError, empty on success.
  QString runOnClock(QCoro::Task<void>&& task, int64_t maxMs = 60'000) {
    bool done = false;
    QString error;
    auto wrapper = [](QCoro::Task<void> t, bool& done, QString& error) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (const SyncError& e) {
        error = e.text();
      }
      done = true;
    }(std::move(task), done, error);
    for (int64_t waited = 0; !done && waited <= maxMs; waited += 10) clock.advance(10);
    EXPECT_TRUE(done) << "task did not finish on virtual time";
    return error;
  }

  void settle() { clock.advance(0); }

  std::unique_ptr<InMemoryDatagramBus> bus;
  RecordingSyncLog log;
};

// A bare server end on the bus: answers clock samples with a chosen offset and sends whatever the
// test scripts.
class ScriptedServer {
 public:
  ScriptedServer(SyncTest& t, std::unique_ptr<UdpService> udp, QString ip, qv::Clock& clock)
      : udp_(std::move(udp)), ip_(std::move(ip)), clock_(clock) {
    udp_->initialize();
    sub_ = udp_->messages().subscribe([this](const SyncMessage& m) {
      if (m.command() != sync_command::clockSyncRequest || silent) return;
      const int64_t clientTime = parseSyncInt(m.data()).value_or(0);
      int64_t offset = offsetMs;
      if (!sampleOffsets.empty()) {
        offset = sampleOffsets.front();
        sampleOffsets.erase(sampleOffsets.begin());
      }
      // Local time on the client side equals ours (one clock), so the server time is the
      // client's send time plus the wanted offset (the in-memory link has no delay).
      const SyncMessage reply = SyncMessage::clockSyncResponse(clientTime, clientTime + offset);
      if (replyDelayMs <= 0) {
        udp_->sendTo(reply, m.senderAddress());
        return;
      }
      // A late reply makes the round trip `replyDelayMs` long around the same server time.
      replies_.push_back(
          clock_.singleShot(replyDelayMs, [this, reply, to = m.senderAddress()]() { udp_->sendTo(reply, to); }));
    });
  }
  void announce(const QString& name, const QString& uuid, int64_t durationMs = 60'000, int version = 1) {
    udp_->broadcast(SyncMessage(
        sync_command::serverAnnounce,
        QStringList{name, uuid, QString::number(durationMs), QString::number(version), "linux"}.join('\t')));
  }
  // A 312 whose elapsed time, as the client will compute it, is `elapsedMs`.
  void position(int64_t positionMs, int64_t elapsedMs, int64_t durationMs = 60'000,
                SyncPlaybackState state = SyncPlaybackState::playing, std::optional<int> scene = std::nullopt) {
    const int64_t ts = clock_.wallNowMs() + offsetMs - elapsedMs;
    udp_->broadcast(SyncMessage::timestampedPosition(scene, state, positionMs, ts, durationMs));
  }
  void send(const SyncMessage& m) { udp_->broadcast(m); }
  UdpService& udp() { return *udp_; }

  int64_t offsetMs = 0;
  std::vector<int64_t> sampleOffsets;
  bool silent = false;
  int64_t replyDelayMs = 0;

 private:
  std::unique_ptr<UdpService> udp_;
  QString ip_;
  qv::Clock& clock_;
  qv::Subscription sub_;
  std::vector<qv::Timer> replies_;
};

// The local playback as the client's callbacks see it.
struct FakePlayback {
  std::optional<int64_t> position = 0;
  int64_t duration = 60'000;
  std::optional<int> tolerance = 50;
  bool live = true;
  // The interval scenes of the live run; none: no interval run.
  std::optional<int> sceneCount;
  std::vector<int64_t> seeks;
  // Each seek's due time (held seeks), in the order of `seeks`.
  std::vector<std::optional<int64_t>> dues;
  std::vector<int64_t> drifts;
  std::vector<bool> recovering;
  std::vector<int> scenes;
  std::vector<int> startedScenes;  // the scenes told with startsNow (a burst)
  int plays = 0, pauses = 0, corrections = 0;
  std::vector<double> jitters;
  // A seek lands (its task ends, the position becomes the seek's) this long after it was asked.
  int64_t seekMs = 0;
  // Decoder rebuild: answer after `rebuildMs` with `rebuildResult`.
  int64_t rebuildMs = 100;
  bool rebuildResult = true;
  int rebuilds = 0;
  // What the decoder played and what the output gave it to draw; none: the output does not tell.
  std::optional<OutputProgress> progress;
  // An output that moves its picture without a seek: each nudge (gain, over) runs its time on the
  // clock and moves the position by its gain, or is refused at once (`nudgeAnswer` false).
  bool canNudge = false;
  bool nudgeAnswer = true;
  std::vector<std::pair<int64_t, int64_t>> nudges;
  // Whether the output's sound is heard (a nudge stays small while it is).
  bool audible = true;

  ClientCallbacks callbacks(qv::Clock& clock) {
    ClientCallbacks c;
    c.onSeek = [this, &clock](int64_t p, std::optional<int64_t> dueInMs) -> QCoro::Task<void> {
      seeks.push_back(p);
      dues.push_back(dueInMs);
      if (seekMs > 0) co_await qv::delay(clock, seekMs);
      position = p;
    };
    c.isAudible = [this]() { return audible; };
    if (canNudge) {
      c.onNudge = [this, &clock](int64_t gain, int64_t over) -> QCoro::Task<bool> {
        nudges.emplace_back(gain, over);
        if (!nudgeAnswer) co_return false;
        co_await qv::delay(clock, over);
        if (position) *position += gain;
        co_return true;
      };
    }
    c.onPlay = [this]() -> QCoro::Task<void> {
      ++plays;
      co_return;
    };
    c.onPause = [this]() -> QCoro::Task<void> {
      ++pauses;
      co_return;
    };
    c.onIntervalSceneChange = [this](int i, bool startsNow) {
      scenes.push_back(i);
      if (startsNow) startedScenes.push_back(i);
    };
    c.onStallRecovery = [this, &clock]() -> QCoro::Task<bool> {
      ++rebuilds;
      co_await qv::delay(clock, rebuildMs);
      co_return rebuildResult;
    };
    c.getLocalPosition = [this]() { return position; };
    c.getLocalDuration = [this]() { return duration; };
    c.getOutputProgress = [this]() { return progress; };
    c.isLive = [this]() -> std::optional<bool> { return live; };
    c.getIntervalSceneCount = [this]() { return sceneCount; };
    c.getNetworkTolerance = [this]() { return tolerance; };
    c.onClockOffsetJitter = [this](double j) { jitters.push_back(j); };
    c.onCorrection = [this]() { ++corrections; };
    c.onNetworkDrift = [this](int64_t d) { drifts.push_back(d); };
    c.onRecoveringChanged = [this](bool r) { recovering.push_back(r); };
    return c;
  }
};

}  // namespace synctest
