// The editor's preview player against real clips: a generated red|blue video decodes into
// frames the size the views need, reports its length and position, seeks, refuses files it
// cannot play, and is released off the GUI thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/features/canvas/mpv_preview_video_player.h"
#include "support/qv_test.h"
#include "support/stalled_share.h"

using namespace quorvel;

namespace {

// How an initialise ended: opened, or refused with the player's error.
struct Opening {
  bool ended = false;
  bool opened = false;
  std::string error;
};

QCoro::Task<void> openInto(QCoro::Task<void> initialize, Opening& out) {
  try {
    co_await std::move(initialize);
    out.opened = true;
  } catch (const PreviewPlayerError& e) {
    out.error = e.what();
  }
  out.ended = true;
}

// A 2 s, 25 fps clip: left half red, right half blue; with `sound`, a silent sound track too.
QString makeRedBlueClip(const QString& dir, QSize size = {160, 90}, bool sound = false) {
  const QString path = dir + (sound ? "/red_blue_sound.mp4" : "/red_blue.mp4");
  const QString half = QString("s=%1x%2:d=2:r=25").arg(size.width() / 2).arg(size.height());
  QStringList args = {
      "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:" + half, "-f", "lavfi", "-i", "color=c=blue:" + half};
  if (sound) args.append({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=2"});
  args.append({"-filter_complex", "[0:v][1:v]hstack[v]", "-map", "[v]"});
  if (sound) args.append({"-map", "2:a", "-c:a", "aac"});
  args.append({"-c:v", "libx264", "-pix_fmt", "yuv420p", path});
  QProcess p;
  p.start("ffmpeg", args);
  p.waitForFinished(60000);
  return p.exitCode() == 0 ? path : QString();
}

PreviewPlayerOptions quiet() {
  PreviewPlayerOptions o;
  o.audioOutput = "null";
  return o;
}

// An audio output that stops answering, and with it the core that opens it. A core told to use
// the PCM output writes its sound to "audiodump.wav" in the working folder; made a FIFO that
// nobody reads, the core's playback thread waits in the open of it (as a core waits on a sound
// device or a driver that hangs), and every synchronous request to that core waits with it.
// While one lives, the working folder is `folder`. release() lets the core go on (a reader
// takes whatever it writes until the core ends); a core still held when the time bound runs out
// goes on too, so a fault can fail a test but never hang it.
class StalledSoundOutput {
 public:
  explicit StalledSoundOutput(const QString& folder, std::chrono::seconds bound = std::chrono::seconds(30))
      : previous_(QDir::currentPath()), fifo_(QDir(folder).filePath("audiodump.wav")), bound_(bound) {
    QDir::setCurrent(folder);
  }
  ~StalledSoundOutput() {
    release();
    if (timer_.joinable()) timer_.join();
    if (reader_.joinable()) reader_.join();
    QDir::setCurrent(previous_);
  }
  StalledSoundOutput(const StalledSoundOutput&) = delete;
  StalledSoundOutput& operator=(const StalledSoundOutput&) = delete;

  // From now on a core that opens the output waits (a core that already writes goes on).
  bool stall() {
    QFile::remove(fifo_);
    if (mkfifo(QFile::encodeName(fifo_).constData(), 0600) != 0) return false;
    timer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, bound_, [this] { return released_; })) {
        lock.unlock();
        release();
      }
    });
    return true;
  }
  // A thread of this process waits for a reader of the FIFO (the kernel's wait of an open).
  static bool coreWaiting() {
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile wchan("/proc/self/task/" + task + "/wchan");
      if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().trimmed() == "wait_for_partner") return true;
    }
    return false;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      if (released_) return;
      released_ = true;
    }
    cv_.notify_all();
    if (!QFileInfo(fifo_).exists()) return;
    // Opened without waiting for a writer: with no core in its open, the reader ends at once.
    reader_ = std::thread([path = QFile::encodeName(fifo_)] {
      const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) return;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      char buffer[65536];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    });
  }

 private:
  QString previous_;
  QString fifo_;
  std::chrono::seconds bound_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread timer_;
  std::thread reader_;
};

class PreviewPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = makeRedBlueClip(dir_.path());
    ASSERT_FALSE(clip_.isEmpty()) << "ffmpeg could not make the test clip";
  }
  void TearDown() override { EXPECT_TRUE(MpvPreviewVideoPlayer::waitForReleases(10000)); }
  QTemporaryDir dir_;
  QString clip_;
};

}  // namespace

TEST_F(PreviewPlayerTest, PlaysTheClipIntoFramesOfTheViewsSize) {
  MpvPreviewVideoPlayer player(clip_, quiet());
  qvtest::runTask(player.initialize());
  EXPECT_TRUE(player.isInitialized());
  EXPECT_NEAR(double(player.duration()), 2000.0, 80.0);
  EXPECT_EQ(player.videoSize(), QSize(160, 90));

  int views = 0;
  QObject::connect(&player, &MpvPreviewVideoPlayer::frameChanged, [&] { ++views; });
  const int box = 0;
  player.setViewSize(&box, QSize(80, 45));
  qvtest::runTask(player.play());
  ASSERT_TRUE(qvtest::waitFor([&] {
    return player.framesDelivered() > 5 && player.currentFrame().size() == QSize(80, 45);
  })) << "frames: "
      << player.framesDelivered() << " size " << player.currentFrame().width() << "x" << player.currentFrame().height();
  EXPECT_GT(views, 0);
  const QImage f = player.currentFrame();
  EXPECT_TRUE(qvtest::nearColour(f.pixelColor(10, 22), Qt::red, 40)) << qvtest::describeColour(f.pixelColor(10, 22));
  EXPECT_TRUE(qvtest::nearColour(f.pixelColor(70, 22), Qt::blue, 40)) << qvtest::describeColour(f.pixelColor(70, 22));
  EXPECT_TRUE(qvtest::waitFor([&] { return player.position() > 200; }));
  qvtest::runTask(player.dispose());
}

// One decode serves every view: the frame follows the largest view, never above the video's size.
TEST_F(PreviewPlayerTest, FrameSizeFollowsTheLargestViewUpToTheVideo) {
  MpvPreviewVideoPlayer player(clip_, quiet());
  qvtest::runTask(player.initialize());
  qvtest::runTask(player.play());
  const int a = 0, b = 0;
  struct Row {
    const void* view;
    QSize size;
    QSize expected;
  };
  const std::vector<Row> rows = {
      {&a, {40, 22}, {40, 22}},      // one small view
      {&b, {120, 68}, {120, 68}},    // a larger second view wins
      {&b, {1600, 900}, {160, 90}},  // never above the video itself
      {&b, {}, {40, 22}},            // the large view leaves: back to the small one
  };
  for (const auto& r : rows) {
    player.setViewSize(r.view, r.size);
    EXPECT_TRUE(qvtest::waitFor([&] { return player.currentFrame().size() == r.expected; }, 5000))
        << r.expected.width() << "x" << r.expected.height() << " got " << player.currentFrame().width() << "x"
        << player.currentFrame().height();
  }
}

// A clip of non-square pixels (80x90 coded, each pixel twice as wide as high) is known by its coded
// size once open and by the size it is shown at once the core shows it; frames take that shape.
TEST_F(PreviewPlayerTest, AClipOfWidePixelsTakesTheSizeItIsShownAt) {
  const QString wide = dir_.path() + "/wide_pixels.mp4";
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=80x90:d=1:r=25", "-vf", "setsar=2",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", wide});
  ASSERT_TRUE(ff.waitForFinished(60000) && ff.exitCode() == 0);
  MpvPreviewVideoPlayer player(wide, quiet());
  qvtest::runTask(player.initialize());
  EXPECT_FALSE(player.videoSize().isEmpty());
  const int box = 0;
  player.setViewSize(&box, QSize(1600, 900));
  qvtest::runTask(player.play());
  EXPECT_TRUE(qvtest::waitFor([&] {
    return player.videoSize() == QSize(160, 90) && player.currentFrame().size() == QSize(160, 90);
  })) << player.videoSize().width()
      << "x" << player.videoSize().height();
  qvtest::runTask(player.dispose());
}

TEST_F(PreviewPlayerTest, SeeksWhilePaused) {
  MpvPreviewVideoPlayer player(clip_, quiet());
  qvtest::runTask(player.initialize());
  qvtest::runTask(player.seekTo(1500));
  EXPECT_TRUE(qvtest::waitFor([&] { return std::abs(player.position() - 1500) <= 40; }, 5000)) << player.position();
  qvtest::runTask(player.setLooping(true));
  qvtest::runTask(player.setVolume(0.0));
  EXPECT_EQ(player.volume(), 0.0);
}

TEST_F(PreviewPlayerTest, RefusesFilesItCannotPlay) {
  QFile text(dir_.path() + "/notes.mp4");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("this is not a video");
  text.close();
  QFile locked(dir_.path() + "/locked.mp4");
  QFile::copy(clip_, locked.fileName());
  locked.setPermissions(QFileDevice::Permissions());
  const bool canReadLocked = locked.open(QIODevice::ReadOnly);  // root reads anything
  locked.close();

  std::vector<QString> paths = {dir_.path() + "/missing.mp4", text.fileName()};
  if (!canReadLocked) paths.push_back(locked.fileName());
  for (const QString& path : paths) {
    MpvPreviewVideoPlayer player(path, quiet());
    EXPECT_THROW(qvtest::runTask(player.initialize()), PreviewPlayerError) << path.toStdString();
    EXPECT_FALSE(player.isInitialized());
  }
}

// A player that goes while a seek waits for the core's confirmation ends that seek: its caller
// is resumed (unconfirmed), not left suspended for good with its frame.
TEST_F(PreviewPlayerTest, ASeekWaitingWhenThePlayerGoesEndsItsCaller) {
  auto player = std::make_unique<MpvPreviewVideoPlayer>(clip_, quiet());
  qvtest::runTask(player->initialize());
  bool ended = false;
  // The confirmation comes through the event loop, so the seek is still waiting when the
  // player is destroyed right after it started.
  auto caller = [](QCoro::Task<void> seek, bool& ended) -> QCoro::Task<void> {
    co_await std::move(seek);
    ended = true;
  }(player->seekTo(1500), ended);
  EXPECT_FALSE(ended);
  player.reset();
  EXPECT_TRUE(qvtest::waitFor([&] { return ended; }));
}

// Dispose hands the core to a background thread and returns at once; the views get no frame
// afterwards, and the release ends by itself.
TEST_F(PreviewPlayerTest, DisposeReleasesOffTheGuiThread) {
  auto player = std::make_unique<MpvPreviewVideoPlayer>(clip_, quiet());
  qvtest::runTask(player->initialize());
  qvtest::runTask(player->play());
  ASSERT_TRUE(qvtest::waitFor([&] { return player->framesDelivered() > 0; }));
  qvtest::runTask(player->dispose());
  EXPECT_TRUE(player->isDisposed());
  EXPECT_FALSE(player->isInitialized());
  const int64_t frames = player->framesDelivered();
  qvtest::drainEvents();
  EXPECT_EQ(player->framesDelivered(), frames);
  EXPECT_TRUE(MpvPreviewVideoPlayer::waitForReleases(10000));
  // A player destroyed while playing releases the same way.
  auto other = std::make_unique<MpvPreviewVideoPlayer>(clip_, quiet());
  qvtest::runTask(other->initialize());
  qvtest::runTask(other->play());
  other.reset();
  EXPECT_TRUE(MpvPreviewVideoPlayer::waitForReleases(10000));
}

namespace {
int threadsOfThisProcess() {
  return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
}  // namespace

// A preview's core holds no more than a preview needs: a few decoding threads, a short read-ahead
// and no back buffer, none of the player's scripts; a resumed core is set up the same way.
TEST_F(PreviewPlayerTest, TheCoreIsBoundedForAPreviewAlsoWhenResumed) {
  MpvPreviewVideoPlayer player(clip_, quiet());
  qvtest::runTask(player.initialize());
  const std::vector<std::pair<const char*, const char*>> bounded = {
      {"vd-lavc-threads", "2"},
      {"cache", "no"},
      {"demuxer-max-back-bytes", "0"},
      {"load-scripts", "no"},
  };
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed" : "fresh");
    for (const auto& [name, value] : bounded) EXPECT_EQ(player.coreProperty(name), value) << name;
    player.setSuspended(true);
    player.setSuspended(false);
  }
}

// Suspended, the player lets go of its core (its threads end) and keeps its frame and position;
// seeks and play while suspended are what it resumes with, and the resumed core shows frames from
// there at the size the views asked for.
TEST_F(PreviewPlayerTest, ASuspendedPlayerLetsGoOfItsCoreAndResumesWhereItStood) {
  MpvPreviewVideoPlayer player(clip_, quiet());
  qvtest::runTask(player.initialize());
  const int box = 0;
  player.setViewSize(&box, QSize(80, 45));
  qvtest::runTask(player.setLooping(true));
  qvtest::runTask(player.seekTo(500));
  ASSERT_TRUE(qvtest::waitFor([&] { return player.currentFrame().size() == QSize(80, 45); }));
  const int threadsOpen = threadsOfThisProcess();

  player.setSuspended(true);
  EXPECT_TRUE(player.isSuspended());
  EXPECT_TRUE(player.isInitialized());
  ASSERT_TRUE(MpvPreviewVideoPlayer::waitForReleases(10000));
  EXPECT_TRUE(player.coreProperty("path").empty());
  EXPECT_LT(threadsOfThisProcess() + 3, threadsOpen) << "the core's threads have ended";
  EXPECT_NEAR(double(player.duration()), 2000.0, 80.0);
  EXPECT_FALSE(player.currentFrame().isNull());
  qvtest::runTask(player.seekTo(1500));
  EXPECT_EQ(player.position(), 1500);

  // Resumed paused where the seek left it.
  int64_t frames = player.framesDelivered();
  player.setSuspended(false);
  EXPECT_FALSE(player.isSuspended());
  ASSERT_TRUE(qvtest::waitFor([&] { return player.framesDelivered() > frames; }));
  EXPECT_EQ(player.currentFrame().size(), QSize(80, 45));
  EXPECT_TRUE(qvtest::waitFor([&] { return std::abs(player.position() - 1500) <= 40; }, 5000)) << player.position();
  EXPECT_EQ(player.coreProperty("pause"), "yes");
  EXPECT_EQ(player.coreProperty("loop-file"), "inf");

  // Told to play while suspended, it resumes playing.
  player.setSuspended(true);
  qvtest::runTask(player.play());
  frames = player.framesDelivered();
  player.setSuspended(false);
  EXPECT_EQ(player.coreProperty("pause"), "no");
  EXPECT_TRUE(qvtest::waitFor([&] { return player.framesDelivered() > frames + 5; })) << player.framesDelivered();
  qvtest::runTask(player.dispose());
}

// A file on a share that stops answering: the look at it is held for as long as the share stalls.
// The window goes on meanwhile (the GUI thread's event loop runs: a timer posted there fires while
// the look is still held), and the player opens once the share answers.
TEST_F(PreviewPlayerTest, AStalledShareHoldsTheFileLookNotTheWindow) {
  qvtest::StalledShare share;
  MpvPreviewVideoPlayer player(clip_, quiet());
  Opening opening;
  QCoro::Task<void> open = openInto(player.initialize(), opening);
  ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 1; }, 20000))
      << "the GUI thread stood still while the file look was held";
  bool firedWhileHeld = false;
  QTimer::singleShot(0, [&] { firedWhileHeld = share.waiting() == 1; });
  ASSERT_TRUE(qvtest::waitFor([&] { return firedWhileHeld; }, 20000));
  EXPECT_FALSE(opening.ended);
  EXPECT_FALSE(player.isInitialized());

  share.release();
  ASSERT_TRUE(qvtest::waitFor([&] { return opening.ended; }));
  EXPECT_TRUE(opening.opened) << opening.error;
  EXPECT_NEAR(double(player.duration()), 2000.0, 80.0);
  qvtest::runTask(player.dispose());
}

// A player disposed or destroyed while its file look is held is not touched when the look answers:
// the opening ends as refused and no core is started for it.
TEST_F(PreviewPlayerTest, APlayerThatGoesWhileItsFileLookIsHeldStartsNothing) {
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "disposed");
    qvtest::StalledShare share;
    auto player = std::make_unique<MpvPreviewVideoPlayer>(clip_, quiet());
    Opening opening;
    QCoro::Task<void> open = openInto(player->initialize(), opening);
    ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 1; }, 20000));
    if (destroyed)
      player.reset();
    else
      qvtest::runTask(player->dispose());
    share.release();
    ASSERT_TRUE(qvtest::waitFor([&] { return opening.ended; }));
    EXPECT_FALSE(opening.opened);
    EXPECT_EQ(opening.error, "the player was disposed");
    EXPECT_EQ(MpvPreviewVideoPlayer::pendingReleases(), 0) << "no core was started to be released";
    if (player) {
      EXPECT_FALSE(player->isInitialized());
      EXPECT_TRUE(player->coreProperty("path").empty());
    }
  }
}

// A core whose playback thread is held (its sound output does not answer) holds neither the window
// nor the player's callers: the events it sent before it stopped are taken in, play, looping and
// volume return, and the GUI thread's event loop goes on (a timer posted after the events fires
// while the core is still held). Once the output answers, the core plays on as it was told.
TEST_F(PreviewPlayerTest, ACoreHeldInItsPlaybackHoldsNotTheWindow) {
  const QString clip = makeRedBlueClip(dir_.path(), {160, 90}, true);
  ASSERT_FALSE(clip.isEmpty());
  StalledSoundOutput output(dir_.path());
  PreviewPlayerOptions options;
  options.audioOutput = "pcm";
  MpvPreviewVideoPlayer player(clip, options);
  qvtest::runTask(player.initialize());
  const int box = 0;
  player.setViewSize(&box, QSize(80, 45));
  ASSERT_TRUE(qvtest::waitFor([&] { return player.currentFrame().size() == QSize(80, 45); }));

  // A resumed core opens the file and reports it open, then waits in the open of its output. The
  // GUI thread takes in no event until the core is held there, so the report waits for it.
  player.setSuspended(true);
  ASSERT_TRUE(MpvPreviewVideoPlayer::waitForReleases(10000));
  ASSERT_TRUE(output.stall());
  player.setSuspended(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!StalledSoundOutput::coreWaiting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(StalledSoundOutput::coreWaiting()) << "the resumed core never opened its sound output";

  bool answeredWhileHeld = false;
  bool answered = false;
  QTimer::singleShot(0, [&] {
    answered = true;
    answeredWhileHeld = StalledSoundOutput::coreWaiting();
  });
  ASSERT_TRUE(qvtest::waitFor([&] { return answered; }));
  EXPECT_TRUE(answeredWhileHeld) << "the window stood still while the core was held";
  const int64_t frames = player.framesDelivered();
  qvtest::runTask(player.setLooping(true));
  qvtest::runTask(player.setVolume(0.5));
  qvtest::runTask(player.play());
  EXPECT_TRUE(StalledSoundOutput::coreWaiting()) << "the player's calls returned only once the core went on";
  EXPECT_TRUE(player.isPlaying());

  output.release();
  EXPECT_TRUE(qvtest::waitFor([&] { return player.framesDelivered() > frames + 5; })) << player.framesDelivered();
  EXPECT_EQ(player.coreProperty("loop-file"), "inf");
  EXPECT_EQ(player.coreProperty("pause"), "no");
  EXPECT_EQ(player.videoSize(), QSize(160, 90));
  qvtest::runTask(player.dispose());
}

// Previews of a clip with sound that open at the same time, on the system's own sound output,
// each open and play and end: none holds or breaks another's core while they look for a sound
// output that answers (where none does, each plays without sound).
TEST_F(PreviewPlayerTest, PreviewsOpeningTogetherEachPlayAndEnd) {
  const QString clip = makeRedBlueClip(dir_.path(), {160, 90}, true);
  ASSERT_FALSE(clip.isEmpty());
  constexpr int kPlayers = 4;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<MpvPreviewVideoPlayer>> players;
    std::vector<Opening> openings(kPlayers);
    std::vector<QCoro::Task<void>> opens;
    for (int i = 0; i < kPlayers; ++i) {
      players.push_back(std::make_unique<MpvPreviewVideoPlayer>(clip));
      opens.push_back(openInto(players.back()->initialize(), openings[i]));
    }
    ASSERT_TRUE(qvtest::waitFor(
        [&] { return std::all_of(openings.begin(), openings.end(), [](const Opening& o) { return o.ended; }); }));
    for (int i = 0; i < kPlayers; ++i) {
      ASSERT_TRUE(openings[i].opened) << openings[i].error;
      qvtest::runTask(players[i]->play());
    }
    EXPECT_TRUE(qvtest::waitFor([&] {
      return std::all_of(players.begin(), players.end(), [](const auto& p) { return p->position() > 200; });
    })) << "a preview stood still";
    players.clear();
    ASSERT_TRUE(MpvPreviewVideoPlayer::waitForReleases(20000)) << "a core never ended";
  }
}
