// The real program on an account whose cache folder lies on a full file system (the small file
// system of this binary's own, tests/support/small_file_system.h): it goes live at start with a
// picture scene, is cued to an SVG scene, and the output window shows each, covering the screen.
// Once with the file system full before the program starts, once filled while the picture is on
// air (a disk that fills during a long show). The GL driver keeps shader caches in that folder
// unless told otherwise; the program must go on drawing whatever the folder's disk holds.
#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/qv_test.h"
#include "support/small_file_system.h"

extern "C" void qvTestBeforeApplication(int&, char**) { qvtest::mountSmallFileSystem(); }

namespace {

// Upper bounds that only end a hang on a machine with every core busy. Going live includes the
// automatic Go Live's 15 s countdown.
constexpr int kLiveLimitMs = 180000;
constexpr int kCueLimitMs = 90000;
constexpr int kExitLimitMs = 30000;

const QColor kPicture(220, 0, 0);
const QColor kSvg(0, 0, 200);

enum class Fill { beforeStart, whileLive };
struct Row {
  std::string name;
  Fill fill;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Runs a helper program to its end; its standard output.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(kExitLimitMs);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Whether the whole screen shows `colour`: a grid of points over it, read from the X server.
bool screenShows(const QColor& colour) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QImage shot = screen->grabWindow(0).toImage();
  if (shot.isNull()) return false;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const QPoint at(shot.width() * (2 * i + 1) / 8, shot.height() * (2 * j + 1) / 8);
      if (!qvtest::nearColour(shot.pixelColor(at), colour, 24)) return false;
    }
  }
  return true;
}

// The real executable with this test's per-user folders and its cache folder on the small file
// system; none of the driver's cache variables of the machine it runs on are passed on, as on an
// account that never set one.
class QuorvelRun {
 public:
  QuorvelRun(const QString& root, const QString& cacheHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
      if (name.startsWith("MESA_SHADER_CACHE_") || name.startsWith("MESA_GLSL_CACHE_") ||
          name.startsWith("MESA_DISK_CACHE_"))
        env.remove(name);
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_CACHE_HOME", cacheHome);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead, [this]() { output_ += QString::fromUtf8(process_.readAll()); });
    process_.start(qvtest::buildOutPath("quorvel"), {});
  }
  ~QuorvelRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  // Until the screen shows `colour`, or the program has ended; answers whether it shows. The
  // screen is read a few times a second, not at every turn of the wait.
  bool waitForScreen(const QColor& colour, int ms, const std::function<void()>& meanwhile = {}) {
    QElapsedTimer sinceRead;
    sinceRead.start();
    bool shows = false;
    qvtest::waitFor(
        [&]() {
          if (!running()) return true;
          if (sinceRead.elapsed() < 250) return false;
          sinceRead.restart();
          shows = screenShows(colour);
          if (!shows && meanwhile) meanwhile();
          return shows;
        },
        ms);
    return shows && running();
  }
  void terminate() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }
  bool waitExit() {
    return qvtest::waitFor([&]() { return process_.state() == QProcess::NotRunning; }, kExitLimitMs);
  }
  QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
  int exitCode() const { return process_.exitCode(); }
  // The end of the program's output, for a failure message.
  std::string said() const { return output_.right(4000).toStdString(); }

 private:
  QProcess process_;
  QString output_;
};

class FullCacheDisk : public qvtest::UserDirTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    if (qvtest::smallFileSystem().isEmpty())
      GTEST_SKIP() << "no file system of the test's own to fill: " << qvtest::noSmallFileSystem();
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "scripts/setup.sh installs xdotool";
    emptySmallFileSystem();
    ASSERT_TRUE(QDir().mkpath(cacheHome()));
    writeShow();
  }
  void TearDown() override {
    if (!qvtest::smallFileSystem().isEmpty()) emptySmallFileSystem();
    UserDirTest::TearDown();
  }

  QString cacheHome() const { return qvtest::smallFileSystem() + "/cache"; }

  static void emptySmallFileSystem() {
    QDirIterator it(qvtest::smallFileSystem(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
      const QString path = it.next();
      if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
        QDir(path).removeRecursively();
      } else {
        QFile::remove(path);
      }
    }
  }

  // Writes a filler until the file system refuses a byte, and checks that a new file cannot
  // take one either.
  static void fillTheDisk() {
    const QByteArray filler = QFile::encodeName(qvtest::smallFileSystem() + "/filler");
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const QByteArray block(64 * 1024, 'f');
    int error = 0;
    while (error == 0)
      if (::write(fd, block.constData(), size_t(block.size())) < 0 && errno != EINTR) error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
    const QByteArray probe = QFile::encodeName(qvtest::smallFileSystem() + "/probe");
    const int p = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(p, 0) << std::strerror(errno);
    const ssize_t wrote = ::write(p, "x", 1);
    ::close(p);
    ::unlink(probe.constData());
    ASSERT_EQ(wrote, -1) << "the file system still takes a byte";
  }

  // Two interval scenes on the first display, a picture and an SVG drawing (on the ordinary disk),
  // the picture selected, and Go Live at start.
  void writeShow() {
    const QString picture = root() + "/picture.png";
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(kPicture);
    ASSERT_TRUE(image.save(picture));
    const QString svg = root() + "/drawing.svg";
    QFile drawing(svg);
    ASSERT_TRUE(drawing.open(QIODevice::WriteOnly));
    drawing.write(QString(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080">)"
                          R"(<rect width="1920" height="1080" fill="%1"/></svg>)")
                      .arg(kSvg.name())
                      .toUtf8());
    drawing.close();

    auto scene = [](const QString& id, const QString& path) {
      const QJsonObject item{{"type", 1}, {"path", path}, {"fitMode", 0}, {"refreshInterval", 0}};
      return QJsonObject{{"id", id},
                         {"name", id},
                         {"durationMinutes", QJsonValue::Null},
                         {"displayMode", 0},
                         {"canvasExtension", QJsonObject{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}},
                         {"contentItems", QJsonObject{{"0", item}}},
                         {"audioEnabled", QJsonObject{{"0", false}}},
                         {"waitForVideos", false},
                         {"midiMapping", QJsonValue::Null}};
    };
    const QJsonObject schedule{
        {"activeMode", "interval"},
        {"intervalSchedule", QJsonObject{{"scenes", QJsonArray{scene("picture", picture), scene("drawing", svg)}}}}};
    const QJsonObject values{
        {"prefs_schema_version", 1},
        {"has_seen_welcome", true},
        {"last_run_version", "0.5.0+1"},
        {"auto_go_live", "fullscreen"},
        {"schedule_data", QString::fromUtf8(QJsonDocument(schedule).toJson(QJsonDocument::Compact))},
        {"selected_interval_scene_id", "picture"}};
    const QString dataDir = root() + "/data/Korvanth LLC/Quorvel";
    ASSERT_TRUE(QDir().mkpath(dataDir));
    QFile store(dataDir + "/quorvel_preferences.json");
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(QJsonDocument(QJsonObject{{"format", "quorvel_preferences"}, {"formatVersion", 1}, {"values", values}})
                    .toJson());
  }
};

TEST_P(FullCacheDisk, TheProgramGoesLiveWithAPictureThenAnSvgSceneAndTheOutputShowsEach) {
  if (GetParam().fill == Fill::beforeStart) {
    ASSERT_NO_FATAL_FAILURE(fillTheDisk());
  }

  QuorvelRun q(root(), cacheHome());
  ASSERT_TRUE(q.waitForScreen(kPicture, kLiveLimitMs))
      << "the output does not show the picture scene; the program " << (q.running() ? "runs" : "has ended") << ":\n"
      << q.said();

  if (GetParam().fill == Fill::whileLive) {
    ASSERT_NO_FATAL_FAILURE(fillTheDisk());
  }

  // "2" on the output window goes to the second scene; pressed again while the picture stays (a
  // key that came before the window took the focus), it goes to the same scene.
  QElapsedTimer sinceCue;
  auto cue = [&]() {
    if (sinceCue.isValid() && sinceCue.elapsed() < 10000) return;
    sinceCue.start();
    const QString window = run("xdotool", {"search", "--onlyvisible", "--name", "^Quorvel Live$"}).split('\n').last();
    if (window.isEmpty()) return;
    run("xdotool", {"windowfocus", "--sync", window});
    run("xdotool", {"key", "2"});
  };
  cue();
  ASSERT_TRUE(q.waitForScreen(kSvg, kCueLimitMs, cue))
      << "the output does not show the SVG scene; the program " << (q.running() ? "runs" : "has ended") << ":\n"
      << q.said();

  q.terminate();
  ASSERT_TRUE(q.waitExit());
  EXPECT_EQ(q.exitStatus(), QProcess::NormalExit) << q.said();
  EXPECT_EQ(q.exitCode(), 0) << q.said();
}

INSTANTIATE_TEST_SUITE_P(, FullCacheDisk,
                         ::testing::Values(Row{"fullBeforeStart", Fill::beforeStart},
                                           Row{"filledWhileLive", Fill::whileLive}),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
