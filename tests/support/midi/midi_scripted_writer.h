// An LED writer that records its jobs and takes a set virtual time for each.
#pragma once

#include <stdexcept>
#include <string>

#include "app/features/midi/domain/midi_led_writer.h"
#include "engine/clock.h"

namespace miditest {

// Keeps one Job per call in start order and waits on the process clock, so a test with a virtual
// clock decides when a job ends. Both calls go through begin and end, which stamp the times and
// note whether two jobs ever ran at once.
class ScriptedWriter : public quorvel::MidiLedWriter {
 public:
  struct Job {
    std::string kind;
    bool force = false;
    int index = -1;
    size_t sceneCount = 0;
    int64_t startMs = 0;
    int64_t endMs = -1;
  };
  std::vector<Job> jobs;
  int64_t updateMs = 100;
  int64_t clearMs = 100;
  bool failNextUpdate = false;
  bool running = false;
  bool overlapped = false;

  QCoro::Task<void> updateLeds(std::vector<quorvel::IntervalScene> scenes, int currentIndex) override {
    begin({"update", false, currentIndex, scenes.size(), qv::Clock::instance().steadyNowMs()});
    // An index, not a reference: jobs added during the wait may move the vector's storage.
    const size_t me = jobs.size() - 1;
    co_await qv::delay(updateMs);
    end(me);
    // Thrown after the end time is stamped, so a failed update still counts as finished.
    if (failNextUpdate) {
      failNextUpdate = false;
      throw std::runtime_error("device rejected the update");
    }
  }
  QCoro::Task<void> clearAllLeds(bool force) override {
    begin({"clear", force, -1, 0, qv::Clock::instance().steadyNowMs()});
    const size_t me = jobs.size() - 1;
    co_await qv::delay(clearMs);
    end(me);
  }

 private:
  void begin(Job j) {
    overlapped = overlapped || running;
    running = true;
    jobs.push_back(std::move(j));
  }
  void end(size_t i) {
    running = false;
    if (i < jobs.size()) jobs[i].endMs = qv::Clock::instance().steadyNowMs();
  }
};

}  // namespace miditest
