// Fakes for the MIDI tests: a scripted device facility that records what is sent (with the
// virtual time), a recording log, a switchable LED feedback setting, and a helper that runs a
// coroutine to completion on the virtual clock.
#pragma once

#include <QtCore/QStringList>
#include <deque>
#include <stdexcept>

#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_input_port.h"
#include "app/features/midi/domain/midi_model.h"
#include "app/features/midi/infrastructure/midi_device_facility.h"
#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/one_shot.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

namespace miditest {

using quorvel::MidiFacilityDevice;

struct Sent {
  int64_t atMs;
  std::vector<uint8_t> bytes;
};

class FakeMidiFacility : public quorvel::MidiDeviceFacility {
 public:
  std::vector<MidiFacilityDevice> list;
  bool offerNone = false;        // devices() answers none
  bool failEnumeration = false;  // devices() throws
  std::optional<std::string> failConnect;
  std::optional<qv::OneShot<>> connectGate;  // connect waits for it when set
  std::optional<std::string> failSend;
  std::vector<Sent> sent;
  std::vector<MidiFacilityDevice> connects;
  std::vector<MidiFacilityDevice> disconnects;
  qv::Broadcast<std::vector<uint8_t>> packetStream;
  qv::Broadcast<QString> setupStream;

  QCoro::Task<std::optional<std::vector<MidiFacilityDevice>>> devices() override {
    if (failEnumeration) throw std::runtime_error("enumeration broke");
    if (offerNone) co_return std::nullopt;
    std::vector<MidiFacilityDevice> copy = list;  // QCoro moves from an lvalue co_return
    co_return copy;
  }
  QCoro::Task<void> connect(MidiFacilityDevice device) override {
    if (connectGate) {
      qv::OneShot<> gate = *connectGate;
      co_await gate;
    }
    if (failConnect) throw std::runtime_error(*failConnect);
    connects.push_back(device);
  }
  void disconnect(const MidiFacilityDevice& device) override { disconnects.push_back(device); }
  void send(const std::vector<uint8_t>& bytes) override {
    if (failSend) throw std::runtime_error(*failSend);
    sent.push_back({qv::Clock::instance().steadyNowMs(), bytes});
  }
  qv::Broadcast<std::vector<uint8_t>>* packets() override { return &packetStream; }
  qv::Broadcast<QString>* setupChanges() override { return &setupStream; }

  std::vector<std::vector<uint8_t>> sentBytes() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& s : sent) out.push_back(s.bytes);
    return out;
  }
};

// The MIDI lines of the log port as "info <message>" and the console lines, while it lives.
class RecordingLog {
 public:
  QStringList lines() const {
    QStringList out;
    for (const auto& l : sink_.lines()) {
      if (l.category != quorvel::kMidiLogCategory) continue;
      const char* level = l.level == qv::LogLevel::warning ? "warning "
                          : l.level == qv::LogLevel::error ? "error "
                                                           : "info ";
      out << QString(level) + QString::fromStdString(l.message);
    }
    return out;
  }
  QStringList console() const {
    QStringList out;
    for (const auto& l : sink_.consoleLines()) out << QString::fromStdString(l);
    return out;
  }
  bool has(const QString& line) const { return lines().contains(line); }

 private:
  qvtest::RecordingLogSink sink_;
};

class FakeSettings : public quorvel::MidiSettings {
 public:
  bool ledFeedback = true;
  bool midiLedFeedback() const override { return ledFeedback; }
};

// Per-test fixture: own folders, the virtual clock, a recording log and the setting fake.
class MidiTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    quorvel::MidiSettings::setInstance(&settings);
  }
  void TearDown() override {
    UserDirTest::TearDown();
    quorvel::MidiSettings::setInstance(nullptr);
  }

  // Runs the task to its end, moving virtual time forward timer by timer.
  template <typename T>
  T run(QCoro::Task<T>&& task, int64_t maxMs = 120000) {
    std::optional<T> result;
    bool done = false;
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T>* r, bool* d, std::exception_ptr* e) -> QCoro::Task<void> {
      try {
        *r = co_await std::move(t);
      } catch (...) {
        *e = std::current_exception();
      }
      *d = true;
    }(std::move(task), &result, &done, &error);
    settle(done, maxMs);
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("task did not finish");
    return std::move(*result);
  }
  void run(QCoro::Task<void>&& task, int64_t maxMs = 120000) {
    bool done = false;
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<void> t, bool* d, std::exception_ptr* e) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        *e = std::current_exception();
      }
      *d = true;
    }(std::move(task), &done, &error);
    settle(done, maxMs);
    if (error) std::rethrow_exception(error);
  }
  // Lets posted deliveries run without moving time.
  void flush() { qvtest::drainEvents(5); }
  // Moves time forward, delivering posted events on the way.
  void advance(int64_t ms) {
    flush();
    clock.advance(ms);
    flush();
  }

  RecordingLog log;
  FakeSettings settings;

 private:
  void settle(bool& done, int64_t maxMs) {
    const int64_t end = clock.steadyNowMs() + maxMs;
    for (;;) {
      flush();
      if (done) return;
      const int64_t next = clock.nextDueMs();
      ASSERT_GE(next, 0) << "task is waiting for something that never comes";
      ASSERT_LE(next, end) << "task did not finish in time";
      clock.advance(next - clock.steadyNowMs());
    }
  }
};

inline std::vector<uint8_t> B(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// The MIDI service as the dialogs and the runtime controller see it: one device, connected or
// not; stable as told (by default whenever connected).
class FakeDevicePort : public quorvel::MidiDevicePort {
 public:
  bool connected = true;
  std::optional<bool> stable;
  std::optional<QString> name = QString("Launchpad X LPX MIDI");
  qv::Broadcast<bool> connections;
  QCoro::Task<void> initialize() override { co_return; }
  QCoro::Task<std::vector<quorvel::MidiDeviceInfo>> getDevices() override {
    co_return std::vector<quorvel::MidiDeviceInfo>{};
  }
  QCoro::Task<bool> connect(QString) override { co_return true; }
  void disconnect() override {}
  void enableAutoReconnect(std::optional<QString>) override {}
  std::optional<QString> connectedDeviceName() const override { return name; }
  std::optional<QString> connectedDeviceId() const override { return QString("1:0"); }
  bool isConnected() const override { return connected; }
  bool isConnectionStable() const override { return stable.value_or(connected); }
  qv::Broadcast<bool>& connectionStream() override { return connections; }
};

class FakeInputPort : public quorvel::MidiInputPort {
 public:
  qv::Broadcast<quorvel::MidiTriggerEvent> triggers;
  qv::Subscription subscribeTriggers(std::function<void(const quorvel::MidiTriggerEvent&)> l) override {
    return triggers.subscribe(std::move(l));
  }
};

}  // namespace miditest

namespace miditest {

inline quorvel::MidiMapping mapping(int channel, int note, quorvel::MidiMessageType type, int ledColor = 127) {
  return quorvel::MidiMapping{channel, note, type, ledColor};
}

inline quorvel::IntervalScene scene(const std::string& name, std::optional<quorvel::MidiMapping> m) {
  quorvel::IntervalScene s;
  s.id = name;
  s.name = name;
  s.midiMapping = m;
  return s;
}

}  // namespace miditest
