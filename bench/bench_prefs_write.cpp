// Measures what a setting change costs the GUI thread when the settings store is large:
//   1. one whole write of the store (temporary file, fdatasync, rename), which every setter
//      used to do on the GUI thread;
//   2. 1,000 setter calls in a row (the main screen saving the window bounds on every move),
//      timed one by one on the calling thread, then the flush that puts them on disk;
//   3. the same 1,000 calls paced 1 ms apart, so the writer is busy while they come;
// and checks after each flush that the store on disk equals the store in memory.
// Usage: bench_prefs_write [store MB, default 5] [calls, default 1000]
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "engine/paths.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

double microsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

nlohmann::json toJson(const qv::Value& v) {
  switch (v.kind()) {
    case qv::Value::Kind::Null: return nullptr;
    case qv::Value::Kind::Bool: return v.asBool();
    case qv::Value::Kind::Int32: return v.asInt32();
    case qv::Value::Kind::Int64: return v.asInt64();
    case qv::Value::Kind::Double: return v.asDouble();
    case qv::Value::Kind::String: return v.asString();
    case qv::Value::Kind::Bytes: return nullptr;
    case qv::Value::Kind::List: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : v.asList()) a.push_back(toJson(e));
      return a;
    }
    case qv::Value::Kind::Map: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : v.asMap()) o[k] = toJson(e);
      return o;
    }
  }
  return nullptr;
}

// The store file's values compared with memory, key by key.
bool diskEqualsMemory(PreferencesService& prefs) {
  QFile f(prefs.storePath());
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = f.readAll();
  const nlohmann::json disk = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size()).at("values");
  nlohmann::json memory = nlohmann::json::object();
  for (const auto& [k, v] : prefs.snapshot()) memory[k] = toJson(v);
  return disk == memory;
}

struct Stats {
  double median, p99, max, mean;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back(),
          sum / static_cast<double>(v.size())};
}

void printCalls(const char* what, const std::vector<double>& perCall, uint64_t writes, double flushUs, bool equal) {
  const Stats s = stats(perCall);
  double total = 0;
  for (double x : perCall) total += x;
  std::printf(
      "%s: %zu calls, GUI-thread time per call: median %.2f us, p99 %.2f us, max %.1f us, mean %.2f us "
      "(total %.2f ms)\n",
      what, perCall.size(), s.median, s.p99, s.max, s.mean, total / 1000.0);
  std::printf("  writes of the store during the calls: %llu; flush afterwards: %.1f ms; disk equals memory: %s\n",
              static_cast<unsigned long long>(writes), flushUs / 1000.0, equal ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int storeMb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  qv::paths::setOverrideRoot(dir.path());
  PreferencesService& prefs = PreferencesService::instance();
  if (!prefs.initialize()) return 1;

  // A large show: the stored schedule text dominates the store.
  std::string schedule = R"({"activeMode":"timeOfDay","timeOfDaySchedule":{"daySchedules":{"everyDay":{"scenes":[)";
  // Sized so the store file, where each quote of the text is escaped, holds about storeMb MB.
  const std::string scene =
      R"({"id":"00000000-0000-4000-8000-000000000000","name":"Scene","startMinutes":0,"endMinutes":1440,)"
      R"("contentItems":{"0":{"type":0,"path":"/media/show/clip.mp4","fitMode":1,"refreshInterval":0}}},)";
  const size_t escapedScene = scene.size() + static_cast<size_t>(std::count(scene.begin(), scene.end(), '"'));
  for (size_t escaped = schedule.size() * 2; escaped < static_cast<size_t>(storeMb) * 1'000'000;
       escaped += escapedScene) {
    schedule += scene;
  }
  schedule += "{}]}}}}";
  prefs.setString("schedule_data", schedule);
  for (int i = 0; i < 40; ++i)
    prefs.setString("path_bookmark_" + std::to_string(i), "/media/show/folder" + std::to_string(i));
  if (!prefs.flush()) return 1;
  std::printf("store: %.2f MB on disk\n", static_cast<double>(QFile(prefs.storePath()).size()) / 1e6);

  // 1. One whole write, as every setter used to cost on the GUI thread.
  std::vector<double> writeUs;
  for (int i = 0; i < 15; ++i) {
    prefs.setInt("probe", i);
    const auto t0 = Clock::now();
    prefs.flush();
    writeUs.push_back(microsSince(t0));
  }
  const Stats w = stats(writeUs);
  std::printf("one whole write of the store (15 runs): median %.1f ms, max %.1f ms\n", w.median / 1000.0,
              w.max / 1000.0);

  // 2. A burst of setter calls.
  auto run = [&](const char* what, std::chrono::microseconds pace) {
    std::vector<double> perCall;
    perCall.reserve(static_cast<size_t>(calls));
    const uint64_t writesBefore = prefs.completedWrites();
    for (int i = 0; i < calls; ++i) {
      const auto t0 = Clock::now();
      prefs.local().saveWindowBounds(100.0 + i, 50.0 + i * 0.5, 1280.0, 720.0);
      perCall.push_back(microsSince(t0));
      if (pace.count() > 0) std::this_thread::sleep_for(pace);
    }
    const uint64_t writes = prefs.completedWrites() - writesBefore;
    const auto t0 = Clock::now();
    const bool flushed = prefs.flush();
    const double flushUs = microsSince(t0);
    QCoreApplication::processEvents();  // write completions
    printCalls(what, perCall, writes, flushUs, flushed && diskEqualsMemory(prefs));
  };
  run("back to back", std::chrono::microseconds(0));
  run("paced 1 ms apart", std::chrono::microseconds(1000));
  PreferencesService::resetForTests();
  return 0;
}
