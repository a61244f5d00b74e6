// What the benchmarks that run the whole program in their own process share: fresh per-user
// folders, the main window with data/app.so beside the executable, the Go Live menu, the output
// window, clips made with ffmpeg, a stored interval schedule, and waits that keep the event loop
// running. Header-only: each benchmark is one program.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "host/shell/engine_host_window.h"
#include "wait_support.h"

namespace livebench {

inline double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The one-minute load average.
inline double loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().split(' ').value(0).toDouble();
}

// Checks every 2 ms: the live runs time what they wait for.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  return benchsupport::waitFor(done, timeoutMs, 2);
}

inline void pause(int ms) { benchsupport::pause(ms, 2); }

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The program's per-user folders under `root` (fresh for each run); before the application exists.
inline void useUserFoldersUnder(const QString& root) {
  const QByteArray base = root.toUtf8();
  ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
}

// What the program's own start sets once the application exists.
inline void nameTheProgram() {
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName("Korvanth LLC");
  QCoreApplication::setApplicationName("Quorvel");
  QCoreApplication::setApplicationVersion("0.5.0+1");
}

// The program's data folder under the per-user folders of `root`.
inline QString dataFolder(const QString& root) { return root + "/data/Korvanth LLC/Quorvel"; }

template <typename T>
T* findObject(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
  return nullptr;
}

inline QQuickWindow* outputWindow() {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (auto* q = qobject_cast<QQuickWindow*>(w); q && q->isVisible() && q->title() == "Quorvel Live") return q;
  return nullptr;
}

// The main window with the main program (data/app.so beside this executable), shown, once its
// Go Live button is there; null (with the reason on stderr) when it does not start.
inline std::unique_ptr<host::EngineHostWindow> openMainWindow() {
  auto window = std::make_unique<host::EngineHostWindow>(
      host::projectBesideExecutable(QCoreApplication::applicationDirPath(), {}));
  if (!window->Create("quorvel", QPoint(10, 10), QSize(1280, 720))) {
    std::fprintf(stderr, "the program did not start: %s\n", qPrintable(window->lastError()));
    return nullptr;
  }
  window->show();
  if (!waitFor([] { return findObject<QPushButton>("liveButton") != nullptr; }, 30000)) {
    std::fprintf(stderr, "no Go Live button\n");
    return nullptr;
  }
  return window;
}

// Opens the Go Live menu with its button and triggers `entry` (e.g. "goLiveBeginning"), as the
// operator does; `justBefore` runs right before the entry is triggered. False (with the reason
// on stderr) when the menu or the entry is not there.
inline bool chooseGoLive(const char* entry, const std::function<void()>& justBefore = {}) {
  QPushButton* live = findObject<QPushButton>("liveButton");
  if (!live) {
    std::fprintf(stderr, "no Go Live button\n");
    return false;
  }
  live->click();
  QMenu* menu = nullptr;
  if (!waitFor([&] { return (menu = findObject<QMenu>("goLiveMenu")) != nullptr; }, 5000)) {
    std::fprintf(stderr, "the Go Live menu did not open\n");
    return false;
  }
  QAction* action = menu->findChild<QAction*>(entry);
  if (!action) {
    std::fprintf(stderr, "no %s entry in the Go Live menu\n", entry);
    return false;
  }
  if (justBefore) justBefore();
  action->trigger();
  menu->close();
  return true;
}

// A 20 s clip of 30 fps at `size`: eight frames whose green level steps by 24, repeated, over the
// colour `base` gives (a geq expression for red and blue, e.g. "r=0:b=200").
inline bool makeVideo(const QString& path, const QString& size, const char* base) {
  const QString filter = QString(
                             "color=c=black:s=%1:r=30:d=0.27,format=rgb24,geq=%2:g='mod(N\\,8)*24',"
                             "loop=loop=-1:size=8,setpts=N/30/TB,trim=end_frame=600,format=yuv420p")
                             .arg(size, base);
  QProcess p;
  p.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", filter, "-c:v", "libx264", "-preset", "veryfast",
                     "-g", "30", "-r", "30", path});
  return p.waitForFinished(300000) && p.exitCode() == 0;
}

// An interval scene of one video on the first display, advanced by a cue (no duration).
inline QJsonObject intervalScene(const QString& id, const QString& path) {
  QJsonObject item{{"type", 0}, {"path", path}, {"fitMode", 1}, {"refreshInterval", 0}};
  return QJsonObject{{"id", id},
                     {"name", id},
                     {"durationMinutes", QJsonValue::Null},
                     {"displayMode", 0},
                     {"canvasExtension", QJsonObject{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}},
                     {"contentItems", QJsonObject{{"0", item}}},
                     {"audioEnabled", QJsonObject{{"0", false}}},
                     {"waitForVideos", false},
                     {"midiMapping", QJsonValue::Null}};
}

// The settings store of a program that has been run before, in interval mode with `scenes` and
// `selected` chosen.
inline bool writeIntervalStore(const QString& dataDir, const QJsonArray& scenes, const QString& selected, bool fades) {
  const QJsonObject schedule{{"activeMode", "interval"}, {"intervalSchedule", QJsonObject{{"scenes", scenes}}}};
  const QJsonObject values{{"prefs_schema_version", 1},
                           {"has_seen_welcome", true},
                           {"last_run_version", "0.5.0+1"},
                           {"looping_mode", "standard"},
                           {"live_fade_transitions", fades},
                           {"schedule_data", QString::fromUtf8(QJsonDocument(schedule).toJson(QJsonDocument::Compact))},
                           {"selected_interval_scene_id", selected}};
  QDir().mkpath(dataDir);
  QFile f(dataDir + "/quorvel_preferences.json");
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      QJsonDocument(QJsonObject{{"format", "quorvel_preferences"}, {"formatVersion", 1}, {"values", values}}).toJson());
  return true;
}

// The same with one video scene per (id, video) pair, the first one selected.
inline bool writeStore(const QString& dataDir, const std::vector<std::pair<QString, QString>>& scenes, bool fades) {
  if (scenes.empty()) return false;
  QJsonArray list;
  for (const auto& [id, path] : scenes) list.append(intervalScene(id, path));
  return writeIntervalStore(dataDir, list, scenes.front().first, fades);
}

}  // namespace livebench
