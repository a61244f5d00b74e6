// The real host: its exit codes, the clean-exit marker on SIGTERM (only from the process whose
// main program holds the single-instance lock), a secondary-window process answering calls over
// the hub, and malloc's arenas bounded from its start. The main window with its main program is driven in
// tests/app/shell_gui.
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <csignal>

#include "engine/multi_window.h"
#include "host/plugins/multi_window_impl.h"
#include "host/shell/engine_host_window.h"
#include "host/shell/malloc_arenas.h"
#include "support/qv_test.h"

using qv::MethodResponse;

namespace {

class HostProcessTest : public qvtest::UserDirTest {
 protected:
  QProcessEnvironment env() const {
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_DATA_HOME", root() + "/data");
    e.insert("XDG_CACHE_HOME", root() + "/cache");
    return e;
  }
};

bool waitFor(const std::function<bool()>& cond, int ms) { return qvtest::waitFor(cond, ms); }

// The heaps of malloc's arenas other than the main one in a process: 64 MiB reserved at a
// 64 MiB boundary, the part in use writable and the rest an inaccessible mapping right after it.
int arenaHeaps(qint64 pid) {
  constexpr unsigned long long kHeap = 64ull << 20;
  QFile f(QString("/proc/%1/maps").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  struct Region {
    unsigned long long from, to;
    bool writable, anonymous;
  };
  std::vector<Region> regions;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5) continue;
    const QList<QByteArray> range = fields[0].split('-');
    regions.push_back({range.value(0).toULongLong(nullptr, 16), range.value(1).toULongLong(nullptr, 16),
                       fields[1].startsWith("rw"), fields.size() == 5});
  }
  int heaps = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (!r.writable || !r.anonymous || r.from % kHeap != 0) continue;
    unsigned long long end = r.to;
    if (i + 1 < regions.size() && regions[i + 1].from == r.to && !regions[i + 1].writable && regions[i + 1].anonymous)
      end = regions[i + 1].to;
    if (end - r.from == kHeap) ++heaps;
  }
  return heaps;
}

}  // namespace

TEST_F(HostProcessTest, RealHostLeavesTheMarkerOnSigtermWhenItsMainProgramHoldsTheLock) {
  QProcess p;
  p.setProcessEnvironment(env());
  p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  QByteArray console;
  QObject::connect(&p, &QProcess::readyReadStandardError, [&] { console += p.readAllStandardError(); });
  p.start(qvtest::buildOutPath("quorvel"), {});
  ASSERT_TRUE(p.waitForStarted(5000));
  // The main program says when its window is ready: the window, the engine and the main program
  // came up, and it took the single-instance lock on the way.
  ASSERT_TRUE(
      waitFor([&] { return console.contains("main window ready") || p.state() == QProcess::NotRunning; }, 120000))
      << console.constData();
  ASSERT_EQ(p.state(), QProcess::Running) << "exit code " << p.exitCode() << "\n" << console.constData();
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 30000)) << console.constData();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << console.constData();
  EXPECT_EQ(p.exitCode(), 0) << console.constData();
  // The main program took the single-instance lock, so the end of the session counts as clean.
  EXPECT_TRUE(QFile::exists(root() + "/data/Korvanth LLC/Quorvel/quorvel.clean_exit"));
}

// Without a bound, each of the many threads that allocate (decoders, rendering, workers, web
// views) gets an arena of its own, up to eight per core, and an arena keeps what was freed in
// it: a long live run's memory then climbs and stays.
TEST_F(HostProcessTest, RealHostBoundsMallocArenasFromItsStart) {
  QProcess p;
  auto e = env();
  e.remove("MALLOC_ARENA_MAX");  // the program's own bound, not one the user chose
  e.remove("GLIBC_TUNABLES");
  p.setProcessEnvironment(e);
  p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  QByteArray console;
  QObject::connect(&p, &QProcess::readyReadStandardError, [&] { console += p.readAllStandardError(); });
  p.start(qvtest::buildOutPath("quorvel"), {});
  ASSERT_TRUE(p.waitForStarted(5000));
  // Ready: its threads (Qt, web views, the main program's services) have started and allocated.
  ASSERT_TRUE(
      waitFor([&] { return console.contains("main window ready") || p.state() == QProcess::NotRunning; }, 120000))
      << console.constData();
  ASSERT_EQ(p.state(), QProcess::Running) << "exit code " << p.exitCode() << "\n" << console.constData();
  const int heaps = arenaHeaps(p.processId());
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 30000)) << console.constData();
  ASSERT_GE(heaps, 0) << "no /proc maps";
  // One heap for each arena but the main one; an arena that outgrows 64 MiB takes a second one.
  EXPECT_LE(heaps, 2 * (host::kMallocArenas - 1));
}

TEST_F(HostProcessTest, HostWithoutAnAnswerFromItsMainProgramLeavesNoMarker) {
  // The main window without a main program: nobody says it holds the lock.
  host::EngineProject project;
  host::EngineHostWindow window(project, std::make_unique<host::FakeSessionMonitor>());
  ASSERT_TRUE(window.Create("quorvel", QPoint(10, 10), QSize(320, 200)));
  bool ended = false;
  window.EndSession([&]() { ended = true; }, 500);
  ASSERT_TRUE(waitFor([&] { return ended; }, 5000));
  EXPECT_FALSE(QFile::exists(root() + "/data/Korvanth LLC/Quorvel/quorvel.clean_exit"));
}

TEST_F(HostProcessTest, HostWithoutItsMainProgramExitsWithOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(qvtest::buildOutPath("quorvel"), dir.path() + "/quorvel"));
  QFile::setPermissions(dir.path() + "/quorvel", QFile::permissions(qvtest::buildOutPath("quorvel")));
  QProcess p;
  auto e = env();
  e.insert("LD_LIBRARY_PATH", qvtest::buildOutPath(""));
  p.setProcessEnvironment(e);
  p.setWorkingDirectory(qvtest::buildOutPath(""));  // data/ here must not count: only beside the executable
  p.start(dir.path() + "/quorvel", {});
  ASSERT_TRUE(p.waitForFinished(15000));
  EXPECT_EQ(p.exitCode(), 1);
}

TEST_F(HostProcessTest, SecondaryWindowProcessAnswersCallsAndEndsOnClose) {
  host::SetSecondaryWindowProgram(qvtest::buildOutPath("quorvel"));
  host::EngineProject project;  // main window without a main program: the test drives the facility
  host::EngineHostWindow window(project, std::make_unique<host::FakeSessionMonitor>());
  ASSERT_TRUE(window.Create("quorvel", QPoint(10, 10), QSize(640, 360)));
  qv::MultiWindow* mw = window.engine()->multiWindow();
  ASSERT_NE(mw, nullptr);
  EXPECT_EQ(mw->currentController()->windowId(), "0");
  int changes = 0;
  auto sub = mw->onWindowsChanged([&] { ++changes; });

  const std::string args = R"({"isHudWindow":false,"windowWidth":360})";
  auto controller = qvtest::runTask(mw->createWindow(args, true), 30000);
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->arguments(), args);
  EXPECT_EQ(mw->allWindowIds(), (std::vector<std::string>{"0", controller->windowId()}));

  EXPECT_TRUE(qvtest::runTask(controller->setFrame(QRect(100, 100, 360, 400), true)));
  EXPECT_TRUE(qvtest::runTask(controller->show()));
  EXPECT_TRUE(qvtest::runTask(controller->hide()));
  // The child's main program handles the message: its answer comes back across the socket.
  auto r = qvtest::runTask(controller->invokeMethod("syncHudData", qv::Value(qv::ValueMap{})));
  EXPECT_EQ(r.kind, MethodResponse::Kind::Success);

  EXPECT_TRUE(qvtest::runTask(controller->close()));
  EXPECT_TRUE(waitFor([&] { return mw->allWindowIds().size() == 1; }, 15000));
  EXPECT_GE(changes, 2);
  auto gone = qvtest::runTask(controller->invokeMethod("x"));
  EXPECT_EQ(gone.error.code, "WINDOW_GONE");
}
