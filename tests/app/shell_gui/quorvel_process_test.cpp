// The real program on the X display: its window and menu bar, closing it from the menu and from
// the window's close button, a second instance, a killed instance, the window's placement
// across restarts, a data folder removed or replaced while it runs, a store file replaced by a
// folder, and Go Live with every video of the show gone. Keys and clicks come from xdotool; windows are read with Xlib.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <csignal>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/media_item.h"
#include "support/qv_test.h"
#include "x11_windows.h"

namespace {

using xtest::TopWindow;

// An upper bound for a process to end once asked, long enough for a machine with every core busy;
// a process that ends sooner is seen at once.
constexpr int kExitLimitMs = 30000;

std::string describe(const QRect& r) {
  return QString("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// One run of the real executable with the test's own per-user folders.
class QuorvelRun {
 public:
  explicit QuorvelRun(const QString& root) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead, [this]() { output_ += QString::fromUtf8(process_.readAll()); });
  }
  ~QuorvelRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  void start() { process_.start(qvtest::buildOutPath("quorvel"), {}); }
  bool waitFor(const QString& text, int ms = 30000) {
    return qvtest::waitFor([&]() { return output_.contains(text); }, ms);
  }
  bool waitReady() { return waitFor("main window ready"); }
  bool waitExit(int ms) {
    return qvtest::waitFor([&]() { return process_.state() == QProcess::NotRunning; }, ms);
  }
  void signal(int sig) { ::kill(static_cast<pid_t>(process_.processId()), sig); }
  int exitCode() const { return process_.exitCode(); }
  QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
  const QString& output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
};

// Runs xdotool to its end. The X server hands its events to the program in the order they were
// made, so each step that follows waits only for its own result to show.
void xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  EXPECT_TRUE(p.waitForFinished(kExitLimitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
      << "xdotool " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
}

// The newest viewable window named `name` (any name when empty) that `accept` takes.
std::optional<TopWindow> waitForWindow(const QString& name, std::function<bool(const TopWindow&)> accept = {}) {
  std::optional<TopWindow> found;
  qvtest::waitFor(
      [&]() {
        std::vector<TopWindow> candidates = xtest::windowsNamed(name);
        if (name.isEmpty()) {
          const auto all = xtest::viewableWindows();
          candidates.assign(all.rbegin(), all.rend());
        }
        for (const TopWindow& w : candidates) {
          if (!accept || accept(w)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      15000);
  return found;
}

class QuorvelProcessTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "scripts/setup.sh installs xdotool";
  }
  QString dataDir() const { return root() + "/data/Korvanth LLC/Quorvel"; }
  QString marker() const { return dataDir() + "/quorvel.clean_exit"; }
  QString logText() const {
    QString text;
    QDir logs(dataDir() + "/logs");
    for (const QString& day : logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      for (const QString& file : QDir(logs.filePath(day)).entryList(QDir::Files)) {
        QFile f(logs.filePath(day) + "/" + file);
        if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
      }
    return text;
  }
  // The window placement in the program's settings file (an empty rectangle until all four are there).
  QRect storedPlacement() const {
    QFile f(dataDir() + "/quorvel_preferences.json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QJsonObject values = QJsonDocument::fromJson(f.readAll()).object().value("values").toObject();
    const QJsonValue x = values.value("window_x"), y = values.value("window_y"), w = values.value("window_width"),
                     h = values.value("window_height");
    if (!x.isDouble() || !y.isDouble() || !w.isDouble() || !h.isDouble()) return {};
    return QRect(qRound(x.toDouble()), qRound(y.toDouble()), qRound(w.toDouble()), qRound(h.toDouble()));
  }
  void writeStore(const QString& values) {
    QDir().mkpath(dataDir());
    QFile f(dataDir() + "/quorvel_preferences.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(R"({"format": "quorvel_preferences", "formatVersion": 1, "values": {"prefs_schema_version": 1, )"
                    R"("has_seen_welcome": true, "last_run_version": "0.5.0+1", %1}})")
                .arg(values)
                .toUtf8());
  }
  // Stores a show (its scenes' ids are new at each call) and answers its text.
  QString storeAShow() {
    const QString show =
        QString::fromStdString(quorvel::CombinedSchedule::defaultSchedule("All Day", "Lobby Loop").toJsonText());
    const QByteArray quoted = QJsonDocument(QJsonArray{show}).toJson(QJsonDocument::Compact);
    writeStore(R"("schedule_data": )" + QString::fromUtf8(quoted.mid(1, quoted.size() - 2)));
    return show;
  }
};

TEST_F(QuorvelProcessTest, ShowsItsWindowAndMenuBarOpensAMenuAndFileExitEndsWithZero) {
  QuorvelRun q(root());
  q.start();
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main) << "the main window is shown, titled Quorvel";
  EXPECT_EQ(main->geometry.size(), QSize(1280, 720)) << "a first start opens at 1280 × 720";

  // Alt, then Down: the menu bar opens its first menu, a popup just below the toolbar.
  xdotool({"windowfocus", "--sync", QString::number(main->id)});
  xdotool({"key", "alt"});
  xdotool({"key", "Down"});
  const auto menu = waitForWindow({}, [&](const TopWindow& w) {
    return w.overrideRedirect && w.geometry.top() > main->geometry.top() &&
           w.geometry.top() < main->geometry.top() + 120 && w.geometry.left() >= main->geometry.left();
  });
  ASSERT_TRUE(menu) << "the File menu opened under the menu bar";
  EXPECT_GT(menu->geometry.height(), 100) << "with its entries";

  // Up from the first entry wraps round to the last one, Exit.
  xdotool({"key", "Up"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(q.waitExit(kExitLimitMs)) << "the close sequence ends the process";
  EXPECT_EQ(q.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(q.exitCode(), 0);
  EXPECT_TRUE(QFileInfo::exists(marker()));
  EXPECT_TRUE(logText().contains("[WINDOW]     Calling exit(0)"));
}

TEST_F(QuorvelProcessTest, TheWindowsCloseButtonRunsTheCloseSequenceAndExitsWithZero) {
  QuorvelRun q(root());
  q.start();
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);
  ASSERT_TRUE(xtest::sendDeleteWindow(main->id));
  ASSERT_TRUE(q.waitExit(kExitLimitMs));
  EXPECT_EQ(q.exitCode(), 0);
  EXPECT_TRUE(q.output().contains("Native close request received") ||
              logText().contains("Native close request received"));
}

TEST_F(QuorvelProcessTest, ASecondInstanceShowsTheNoticeAndNeverLeavesTheMarker) {
  QuorvelRun first(root());
  first.start();
  ASSERT_TRUE(first.waitReady()) << first.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);

  // A second start shows the notice; ended by a signal it writes no marker.
  {
    QuorvelRun second(root());
    second.start();
    ASSERT_TRUE(second.waitFor("Failed to acquire lock - another instance is running"));
    // Its signal handling is set up before it makes any window: with the notice shown it is ready.
    ASSERT_TRUE(waitForWindow("Quorvel", [&](const TopWindow& w) { return w.id != main->id; }));
    second.signal(SIGTERM);
    ASSERT_TRUE(second.waitExit(kExitLimitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(marker())) << "a second instance must not hide a later crash of the first";
  }
  // Another second start exits from its notice's button.
  {
    QuorvelRun second(root());
    second.start();
    const auto notice = waitForWindow("Quorvel", [&](const TopWindow& w) { return w.id != main->id; });
    ASSERT_TRUE(notice);
    xdotool({"windowfocus", "--sync", QString::number(notice->id)});
    xdotool({"key", "space"});  // the Exit button is the notice's one control
    ASSERT_TRUE(second.waitExit(kExitLimitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(marker()));
  }
  // The first one, ended by a signal, holds the lock and leaves the marker.
  first.signal(SIGTERM);
  ASSERT_TRUE(first.waitExit(kExitLimitMs));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(QFileInfo::exists(marker()));
}

TEST_F(QuorvelProcessTest, AKilledInstanceIsReportedAtTheNextStart) {
  {
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    q.signal(SIGKILL);
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
  }
  QuorvelRun again(root());
  again.start();
  ASSERT_TRUE(again.waitReady()) << again.output().toStdString();
  EXPECT_TRUE(logText().contains("Detected improper shutdown from previous session"));
  EXPECT_TRUE(waitForWindow("Unexpected Shutdown Detected")) << "the bug report opens for the improper shut-down";
  again.signal(SIGTERM);
  ASSERT_TRUE(again.waitExit(kExitLimitMs));
}

TEST_F(QuorvelProcessTest, WindowPlacementSurvivesARestartWithItsLimits) {
  {
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    const auto main = waitForWindow("Quorvel");
    ASSERT_TRUE(main);
    xdotool({"windowsize", QString::number(main->id), "1000", "700"});
    xdotool({"windowmove", QString::number(main->id), "200", "150"});
    ASSERT_TRUE(qvtest::waitFor([&]() {
      const auto w = xtest::windowsNamed("Quorvel");
      return !w.empty() && w.front().geometry == QRect(200, 150, 1000, 700);
    }));
    // The program has seen the move and the resize once it has stored the new placement.
    ASSERT_TRUE(qvtest::waitFor([&]() { return storedPlacement() == QRect(200, 150, 1000, 700); }, kExitLimitMs))
        << "stored: " << describe(storedPlacement());
    ASSERT_TRUE(xtest::sendDeleteWindow(main->id));
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
  }
  {
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    const auto main = waitForWindow("Quorvel");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->geometry, QRect(200, 150, 1000, 700));
    q.signal(SIGTERM);
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
  }
  // A window closed below the display (its title bar still on it) opens centred on the display; a
  // stored size outside the limits is clamped (wider than the display, it opens at the display's
  // left edge); a maximised window comes back maximised.
  const std::pair<const char*, QRect> offTheDisplay[] = {
      {R"("window_x": 300.0, "window_y": 1006.0, "window_width": 1000.0, "window_height": 700.0)",
       QRect(460, 190, 1000, 700)},
      {R"("window_x": 10.0, "window_y": 20.0, "window_width": 5000.0, "window_height": 300.0)",
       QRect(0, 240, 3840, 600)},
  };
  for (const auto& [stored, expected] : offTheDisplay) {
    writeStore(stored);
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    const auto main = waitForWindow("Quorvel");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->geometry, expected) << stored << ": " << describe(main->geometry);
    q.signal(SIGTERM);
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
  }
  writeStore(
      R"("window_x": 10.0, "window_y": 20.0, "window_width": 900.0, "window_height": 700.0, "window_maximized": true)");
  {
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    const auto main = waitForWindow("Quorvel");
    ASSERT_TRUE(main);
    // Without a window manager on this display the request stays a request: the window is mapped
    // asking to be maximised.
    const auto state = xtest::netWmState(main->id);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), state.end());
    q.signal(SIGTERM);
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
  }
}

TEST_F(QuorvelProcessTest, AHandEditedStoreWithValuesOfTheWrongKindStillStartsTheMainWindow) {
  // Whole numbers where numbers with a fraction are stored are taken; every other value of the
  // wrong kind is used as unset.
  writeStore(
      R"("window_x": 40, "window_y": 30, "window_width": 1100, "window_height": 700, )"
      R"("window_maximized": "no", "verbose_logging": 1, "selected_schedule_day_type": 3, )"
      R"("selected_schedule_scene_id": [1], "selected_interval_scene_id": {"id": 1}, "display_mode": "spanned", )"
      R"("locale": 5, "video_player_backend": true, "video_decoder": 2.5)");
  QuorvelRun q(root());
  q.start();
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->geometry, QRect(40, 30, 1100, 700));
  const QString log = logText();
  for (const char* key :
       {"window_maximized", "verbose_logging", "selected_schedule_day_type", "selected_schedule_scene_id",
        "selected_interval_scene_id", "display_mode", "locale", "video_player_backend", "video_decoder"}) {
    EXPECT_EQ(log.count(QString("Setting \"%1\" holds a").arg(key)), 1) << key;
  }
  EXPECT_FALSE(log.contains("Setting \"window_width\"")) << "a whole number is a number";
  q.signal(SIGTERM);
  ASSERT_TRUE(q.waitExit(kExitLimitMs));
}

// Go Live with seamless looping (the default) when every video of the show is gone (a removed
// media folder, an unplugged drive): the loop copies have nothing to copy, which is no error, so
// the show goes on air with the video shown as missing, and the main window still answers: its
// File menu opens, and the run stops as usual.
TEST_F(QuorvelProcessTest, GoLiveWithSeamlessLoopingAndEveryVideoGoneGoesOnAirAndTheMainWindowAnswers) {
  quorvel::Json show = quorvel::CombinedSchedule::defaultSchedule("All Day", "Scene 1").toJson();
  quorvel::Json& scene = show["timeOfDaySchedule"]["daySchedules"]["everyDay"]["scenes"][0];
  scene["contentItems"]["0"] = quorvel::MediaItem::video((root() + "/media/show_clip.mp4").toStdString()).toJson();
  const QString sceneId = QString::fromStdString(scene["id"].get<std::string>());
  const QByteArray quoted =
      QJsonDocument(QJsonArray{QString::fromStdString(show.dump())}).toJson(QJsonDocument::Compact);
  writeStore(R"("selected_schedule_day_type": "everyDay", "selected_schedule_scene_id": ")" + sceneId +
             R"(", "schedule_data": )" + QString::fromUtf8(quoted.mid(1, quoted.size() - 2)));
  QuorvelRun q(root());
  q.start();
  // The start asks for the missing video before the main window is ready: Skip (Escape).
  const QString missingTitle = "1 file could not be found";
  ASSERT_TRUE(qvtest::waitFor([&]() { return !xtest::windowsNamed(missingTitle).empty(); }, kExitLimitMs))
      << "the start lists the missing video\n"
      << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);
  const QRect frame = main->geometry;
  xdotool({"windowfocus", "--sync", QString::number(xtest::windowsNamed(missingTitle).front().id)});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(qvtest::waitFor([&]() { return xtest::windowsNamed(missingTitle).empty(); }, kExitLimitMs));
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();

  // Go Live's button at the main window's bottom right opens its menu above it; its first entry,
  // Go Live (Current), puts the scene in the editor on air.
  xdotool({"mousemove", "--sync", QString::number(frame.right() - 63), QString::number(frame.bottom() - 55)});
  xdotool({"click", "1"});
  const auto goLiveMenu = waitForWindow({}, [&](const TopWindow& w) {
    return w.overrideRedirect && w.geometry.height() > 60 && w.geometry.top() > frame.top() + 120 &&
           w.geometry.bottom() < frame.bottom();
  });
  ASSERT_TRUE(goLiveMenu) << "the Go Live menu opened above its button";
  xdotool({"key", "Down", "Return"});
  const auto live = waitForWindow("Quorvel Live");
  ASSERT_TRUE(live) << "the show went on air";
  // The output window shows before the run has finished starting: the steps below wait for it.
  ASSERT_TRUE(qvtest::waitFor([&]() { return logText().contains("Go Live started (fullscreen mode)"); }, kExitLimitMs))
      << "the run did not finish starting";
  EXPECT_TRUE(logText().contains("Generating extended loop files for 1 video(s) (mode: seamless)"));
  EXPECT_TRUE(logText().contains("Seamless loop generation failed for: " + root() + "/media/show_clip.mp4"));

  // The main window answers: Alt, then Down, opens its File menu below the menu bar.
  xdotool({"windowfocus", "--sync", QString::number(main->id)});
  xdotool({"key", "alt"});
  xdotool({"key", "Down"});
  const auto fileMenu = waitForWindow({}, [&](const TopWindow& w) {
    return w.overrideRedirect && w.geometry.top() > frame.top() && w.geometry.top() < frame.top() + 120 &&
           w.geometry.left() >= frame.left();
  });
  EXPECT_TRUE(fileMenu) << "the main window took the keys";
  xdotool({"key", "Escape"});

  // Escape on the output window stops the run.
  xdotool({"windowfocus", "--sync", QString::number(live->id)});
  xdotool({"key", "Escape"});
  EXPECT_TRUE(qvtest::waitFor([&]() { return xtest::windowsNamed("Quorvel Live").empty(); }, kExitLimitMs));
  // The window goes first; the stop ends once the editor is back on the scene that was on air.
  EXPECT_TRUE(qvtest::waitFor([&]() { return logText().contains("restore complete"); }, kExitLimitMs))
      << "the run did not finish stopping";
  q.signal(SIGTERM);
  ASSERT_TRUE(q.waitExit(kExitLimitMs));
  EXPECT_EQ(q.exitCode(), 0);
}

// True when the file exists and another process holds an exclusive lock on it.
bool lockedByAnother(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The data folder removed while the program runs (a clean-up script, a user): the next change
// stores the show again, File > Exit (its key) ends the run as always, and the next start has the
// show and the change.
TEST_F(QuorvelProcessTest, ADataFolderRemovedWhileRunningLosesNothing) {
  const QString show =
      QString::fromStdString(quorvel::CombinedSchedule::defaultSchedule("All Day", "Lobby Loop").toJsonText());
  const QByteArray quoted = QJsonDocument(QJsonArray{show}).toJson(QJsonDocument::Compact);
  writeStore(R"("schedule_data": )" + QString::fromUtf8(quoted.mid(1, quoted.size() - 2)));
  const QRect placed(200, 150, 1000, 700);
  {
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    const auto main = waitForWindow("Quorvel");
    ASSERT_TRUE(main);
    ASSERT_TRUE(QDir(root() + "/data/Korvanth LLC").removeRecursively());
    // The lock file went with the folder: it is made again and held, so a second start is refused.
    EXPECT_TRUE(qvtest::waitFor([&]() { return lockedByAnother(dataDir() + "/quorvel.lock"); }, kExitLimitMs))
        << "nothing holds a lock file at its path";
    xdotool({"windowsize", QString::number(main->id), "1000", "700"});
    xdotool({"windowmove", QString::number(main->id), "200", "150"});
    ASSERT_TRUE(qvtest::waitFor([&]() { return storedPlacement() == placed; }, kExitLimitMs))
        << "stored: " << describe(storedPlacement());
    xdotool({"windowfocus", "--sync", QString::number(main->id)});
    xdotool({"key", "ctrl+q"});
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
    EXPECT_EQ(q.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_TRUE(logText().contains("[WINDOW]     Calling exit(0)")) << "the log goes on in the folder made again";
  }
  QFile store(dataDir() + "/quorvel_preferences.json");
  ASSERT_TRUE(store.open(QIODevice::ReadOnly));
  const QJsonObject values = QJsonDocument::fromJson(store.readAll()).object().value("values").toObject();
  EXPECT_EQ(values.value("schedule_data").toString(), show);
  {
    QuorvelRun q(root());
    q.start();
    ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
    const auto main = waitForWindow("Quorvel");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->geometry, placed);
    EXPECT_FALSE(logText().contains("could not be read")) << "the show was read back";
    q.signal(SIGTERM);
    ASSERT_TRUE(q.waitExit(kExitLimitMs));
  }
}

// The show the store in `dataDir` holds (empty when none).
QString storedShow(const QString& dataDir) {
  QFile f(dataDir + "/quorvel_preferences.json");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object().value("values").toObject().value("schedule_data").toString();
}

// The data folder removed while the program runs (a reset script that deletes it and starts the
// program): a start before the first instance has looked at its folder again is refused although
// there is no lock file to find (the first is held stopped meanwhile, as a busy machine may hold
// it), and with no change made the show is on disk again within the watch's period, so a crash
// then loses nothing.
TEST_F(QuorvelProcessTest, ADataFolderRemovedWhileRunningRefusesASecondStartAndStoresTheShowAgain) {
  const QString show = storeAShow();
  QuorvelRun first(root());
  first.start();
  ASSERT_TRUE(first.waitReady()) << first.output().toStdString();
  ASSERT_TRUE(waitForWindow("Quorvel"));
  first.signal(SIGSTOP);
  ASSERT_TRUE(QDir(root() + "/data/Korvanth LLC").removeRecursively());
  {
    QuorvelRun second(root());
    second.start();
    const QString refused = "Failed to acquire lock - another instance is running";
    ASSERT_TRUE(qvtest::waitFor(
        [&]() { return second.output().contains(refused) || second.output().contains("main window ready"); }, 60000))
        << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(refused)) << "a second instance started beside the first";
    second.signal(SIGTERM);
    ASSERT_TRUE(second.waitExit(kExitLimitMs));
  }
  first.signal(SIGCONT);
  EXPECT_TRUE(qvtest::waitFor([&]() { return storedShow(dataDir()) == show; }, kExitLimitMs))
      << "the store was not written again";
  first.signal(SIGKILL);
  ASSERT_TRUE(first.waitExit(kExitLimitMs));
  QuorvelRun again(root());
  again.start();
  ASSERT_TRUE(again.waitReady()) << again.output().toStdString();
  EXPECT_EQ(storedShow(dataDir()), show);
  EXPECT_FALSE(logText().contains("could not be read")) << "the show was read back";
  again.signal(SIGTERM);
  ASSERT_TRUE(again.waitExit(kExitLimitMs));
}

// Ctrl+Q on the main window while the show cannot be stored: "Show Not Saved" asks, and Escape
// keeps the program.
void quitIsAskedAndKept(const TopWindow& main) {
  xdotool({"windowfocus", "--sync", QString::number(main.id)});
  xdotool({"key", "ctrl+q"});
  const auto question = waitForWindow("Show Not Saved");
  ASSERT_TRUE(question) << "Ctrl+Q ended the run without a word";
  xdotool({"windowfocus", "--sync", QString::number(question->id)});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(qvtest::waitFor([]() { return xtest::windowsNamed("Show Not Saved").empty(); }));
}

// Ctrl+Q once the way is free: the run ends without a question, the show stored.
void quitEndsTheRunStoring(QuorvelRun& q, const TopWindow& main, const QString& dataDir, const QString& show) {
  xdotool({"windowfocus", "--sync", QString::number(main.id)});
  xdotool({"key", "ctrl+q"});
  ASSERT_TRUE(q.waitExit(kExitLimitMs));
  EXPECT_EQ(q.exitCode(), 0);
  EXPECT_EQ(storedShow(dataDir), show) << "the run that went on after Escape stored the show";
}

// The data folder replaced by a file: Ctrl+Q asks before the show is lost; Escape keeps the
// program; once the way is free Ctrl+Q stores the show and ends the run without a question.
TEST_F(QuorvelProcessTest, ADataFolderReplacedByAFileAsksBeforeQuittingAndStoresTheShowOnceFree) {
  const QString show = storeAShow();
  QuorvelRun q(root());
  q.start();
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);
  const QString company = root() + "/data/Korvanth LLC";
  ASSERT_TRUE(QDir(company).removeRecursively());
  {
    QFile file(company);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a file where the data folder was");
  }
  ASSERT_NO_FATAL_FAILURE(quitIsAskedAndKept(*main));
  ASSERT_TRUE(QFile::remove(company));
  ASSERT_NO_FATAL_FAILURE(quitEndsTheRunStoring(q, *main, dataDir(), show));
}

// The store's file replaced by a folder while the program runs, and no edit after it (a clean-up):
// Ctrl+Q asks before the show is lost instead of quitting at once; Escape keeps the program; once
// the folder is gone again Ctrl+Q stores the show and ends the run without a question.
TEST_F(QuorvelProcessTest, AStoreFileReplacedByAFolderAsksBeforeQuittingAndStoresTheShowOnceFree) {
  const QString show = storeAShow();
  QuorvelRun q(root());
  q.start();
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);
  const QString store = dataDir() + "/quorvel_preferences.json";
  ASSERT_TRUE(QFile::remove(store));
  ASSERT_TRUE(QDir().mkpath(store + "/a clean-up's folder"));
  ASSERT_NO_FATAL_FAILURE(quitIsAskedAndKept(*main));
  ASSERT_TRUE(QDir(store).removeRecursively());
  ASSERT_NO_FATAL_FAILURE(quitEndsTheRunStoring(q, *main, dataDir(), show));
}

// The processes of this run's heads-up window: the same executable started with the window's
// argument object, with this test's per-user folders in its environment.
int headsUpProcesses(const QString& root) {
  int count = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) continue;
    QFile cmdline("/proc/" + pid + "/cmdline"), environ("/proc/" + pid + "/environ");
    if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) continue;
    if (!cmdline.readAll().contains("\"isHudWindow\":true")) continue;
    if (environ.readAll().contains(("XDG_CONFIG_HOME=" + root + "/config").toUtf8())) ++count;
  }
  return count;
}

TEST_F(QuorvelProcessTest, ControlShiftHOpensTheHeadsUpWindowWhichTakesDataAndEndsWithTheMainWindow) {
  QuorvelRun q(root());
  q.start();
  ASSERT_TRUE(q.waitReady()) << q.output().toStdString();
  const auto main = waitForWindow("Quorvel");
  ASSERT_TRUE(main);

  // Presses the main window's toggle until a toggle was carried out (one within 200 ms of the
  // last accepted one is ignored, and says so).
  auto toggleFromMainWindow = [&](const QString& done) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int ignored = q.output().count("HUD toggle ignored");
      const int before = q.output().count(done);
      xdotool({"windowfocus", "--sync", QString::number(main->id)});
      xdotool({"key", "ctrl+shift+h"});
      if (qvtest::waitFor(
              [&]() { return q.output().count(done) > before || q.output().count("HUD toggle ignored") > ignored; },
              20000) &&
          q.output().count(done) > before)
        return true;
    }
    return false;
  };

  ASSERT_TRUE(toggleFromMainWindow("HUD data received")) << q.output().toStdString();
  const auto hud = waitForWindow("Quorvel HUD");
  ASSERT_TRUE(hud) << "the heads-up window is shown";
  EXPECT_EQ(hud->geometry.size(), QSize(360, 400));
  EXPECT_EQ(headsUpProcesses(root()), 1);

  // Escape in the heads-up window asks the main window to toggle it: its process ends.
  xdotool({"windowfocus", "--sync", QString::number(hud->id)});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(q.waitFor("HUD toggle request received")) << q.output().toStdString();
  EXPECT_TRUE(qvtest::waitFor([&]() { return headsUpProcesses(root()) == 0; }, kExitLimitMs));
  EXPECT_TRUE(xtest::windowsNamed("Quorvel HUD").empty());

  // Open again, then close the main window: the heads-up window's process ends with it.
  ASSERT_TRUE(toggleFromMainWindow("HUD window controller initialized")) << q.output().toStdString();
  ASSERT_TRUE(waitForWindow("Quorvel HUD"));
  ASSERT_EQ(headsUpProcesses(root()), 1);
  ASSERT_TRUE(xtest::sendDeleteWindow(main->id));
  ASSERT_TRUE(q.waitExit(kExitLimitMs));
  EXPECT_EQ(q.exitCode(), 0);
  EXPECT_TRUE(qvtest::waitFor([&]() { return headsUpProcesses(root()) == 0; }, kExitLimitMs))
      << "no heads-up window outlives the main window";
}

}  // namespace
