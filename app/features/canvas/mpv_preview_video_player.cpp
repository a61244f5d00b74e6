#include "app/features/canvas/mpv_preview_video_player.h"

#include <malloc.h>
#include <mpv/client.h>
#include <mpv/render.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/utils/file_threads.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Rendered size while no view has told its size yet: enough for a thumbnail, cheap to draw.
constexpr QSize kDefaultRenderBound(640, 360);
constexpr std::chrono::milliseconds kSeekTimeout(2000);

// The reply ids of the observed properties and of the requests sent when a file is open.
enum Reply : uint64_t {
  kTimePos = 1,
  kDuration,
  kDisplayWidth,
  kDisplayHeight,
  kOpenDuration,
  kOpenWidth,
  kOpenHeight,
};

// The sound outputs a core tries when it is given none, in libmpv's own order without JACK and
// SDL. A core that finds no sound server and no ALSA device goes on to those two, and neither
// client library can be started from two threads at once: previews that open together on a
// machine with no sound (several boxes of a scene, a mode change while a box opens) left a core's
// playback thread waiting for good in libjack's or SDL's start-up (a thread joined that never
// ends) or crashed the program. A preview plays without sound where none of these answers.
constexpr const char* kSystemSoundOutputs = "pipewire,pulse,alsa";

std::mutex gReleaseMutex;
std::condition_variable gReleaseCv;
int gPendingReleases = 0;

}  // namespace

// The parts the core's threads touch. The player owns it until release; then the release
// thread does. `receiver` is the player while it lives, null afterwards: every post to the GUI
// thread happens under the mutex with a live receiver, and Qt drops events still queued for a
// receiver that is destroyed later.
struct MpvPreviewVideoPlayer::Core {
  mpv_handle* mpv = nullptr;
  mpv_render_context* render = nullptr;
  std::thread renderThread;

  std::mutex mutex;
  std::condition_variable cv;
  MpvPreviewVideoPlayer* receiver = nullptr;
  bool eventsPosted = false;
  bool renderRequested = false;
  bool stopping = false;
  QSize target = kDefaultRenderBound;
  QImage pendingFrame;
  bool framePosted = false;

  static void onWakeup(void* ctx) {
    auto* core = static_cast<Core*>(ctx);
    std::lock_guard lock(core->mutex);
    if (!core->receiver || core->eventsPosted) return;
    core->eventsPosted = true;
    MpvPreviewVideoPlayer* r = core->receiver;
    QMetaObject::invokeMethod(
        r, [r] { r->drainEvents(); }, Qt::QueuedConnection);
  }

  static void onRenderUpdate(void* ctx) {
    auto* core = static_cast<Core*>(ctx);
    {
      std::lock_guard lock(core->mutex);
      core->renderRequested = true;
    }
    core->cv.notify_one();
  }

  void renderLoop() {
    for (;;) {
      QSize size;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return renderRequested || stopping; });
        if (stopping) return;
        renderRequested = false;
        size = target;
      }
      uint64_t flags = mpv_render_context_update(render);
      if (!(flags & MPV_RENDER_UPDATE_FRAME) || size.isEmpty()) continue;
      QImage image(size, QImage::Format_RGBX8888);
      int sz[2] = {size.width(), size.height()};
      size_t stride = static_cast<size_t>(image.bytesPerLine());
      char format[] = "rgb0";
      mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, sz},
                                   {MPV_RENDER_PARAM_SW_FORMAT, format},
                                   {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                   {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      if (mpv_render_context_render(render, params) < 0) continue;
      std::lock_guard lock(mutex);
      pendingFrame = std::move(image);
      if (!receiver || framePosted) continue;
      framePosted = true;
      MpvPreviewVideoPlayer* r = receiver;
      QMetaObject::invokeMethod(
          r,
          [r, self = this] {
            // A frame of a core the player has let go of meanwhile (suspended, perhaps resumed
            // with a new core) is not the player's any more.
            if (r->core_.get() != self) return;
            {
              std::lock_guard inner(r->core_->mutex);
              r->core_->framePosted = false;
              r->frame_ = std::move(r->core_->pendingFrame);
              r->core_->pendingFrame = QImage();
            }
            if (r->frame_.isNull()) return;
            ++r->framesDelivered_;
            emit r->frameChanged();
          },
          Qt::QueuedConnection);
    }
  }

  // Ends the core. Runs on a background thread: ending a core can wait on its decoder.
  void shutDown() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (renderThread.joinable()) renderThread.join();
    if (render) mpv_render_context_free(render);
    render = nullptr;
    if (mpv) mpv_terminate_destroy(mpv);
    mpv = nullptr;
  }
};

MpvPreviewVideoPlayer::MpvPreviewVideoPlayer(QString filePath, PreviewPlayerOptions options, QObject* parent)
    : QObject(parent), filePath_(std::move(filePath)), options_(std::move(options)), core_(std::make_shared<Core>()) {
  core_->receiver = this;
}

MpvPreviewVideoPlayer::~MpvPreviewVideoPlayer() { release(); }

QCoro::Task<void> MpvPreviewVideoPlayer::initialize() {
  if (disposed_) throw PreviewPlayerError("the player was disposed");
  if (initialized_) co_return;
  // The look at the file runs on a file thread: on a network share that stops answering it
  // lasts as long as the share stalls, and the window goes on meanwhile. The player may be
  // disposed or destroyed by then; a destroyed one is not touched again.
  const QString path = filePath_;
  std::weak_ptr<int> alive = alive_;
  const FileAccess access = co_await checkFileAccessOffThread(path);
  if (alive.expired() || disposed_) throw PreviewPlayerError("the player was disposed");
  if (access == FileAccess::missing) throw PreviewPlayerError(("File not found: " + path).toStdString());
  if (access == FileAccess::unreadable) throw PreviewPlayerError(("Cannot read file: " + path).toStdString());
  if (initialized_) co_return;

  if (!core_->mpv) startCore(std::nullopt);

  qv::OneShot<LoadOutcome> done;
  loadWaiter_ = done;
  QTimer::singleShot(options_.openTimeoutMs, this, [this]() {
    resolveLater(loadWaiter_, LoadOutcome{false, QStringLiteral("timed out")});
  });
  loadFile();
  const LoadOutcome result = co_await done;
  if (!result.ok) throw PreviewPlayerError(("Cannot play " + filePath_ + ": " + result.error).toStdString());
  initialized_ = true;
}

void MpvPreviewVideoPlayer::startCore(std::optional<int64_t> startMs) {
  Core& core = *core_;
  opening_ = {};
  displaySize_ = {};
  core.mpv = mpv_create();
  if (!core.mpv) throw PreviewPlayerError("the video player could not start");
  mpv_set_option_string(core.mpv, "vo", "libmpv");
  mpv_set_option_string(core.mpv, "hwdec", "no");
  // A new player opens paused; a resumed one as it was.
  mpv_set_option_string(core.mpv, "pause", startMs && playing_ ? "no" : "yes");
  mpv_set_option_string(core.mpv, "keep-open", "yes");
  mpv_set_option_string(core.mpv, "idle", "yes");
  mpv_set_option_string(core.mpv, "terminal", "no");
  mpv_set_option_string(core.mpv, "input-default-bindings", "no");
  mpv_set_option_string(core.mpv, "input-vo-keyboard", "no");
  mpv_set_option_string(core.mpv, "osc", "no");
  mpv_set_option_string(core.mpv, "keepaspect", "no");
  mpv_set_option_string(core.mpv, "audio-display", "no");
  mpv_set_option_string(core.mpv, "ytdl", "no");
  // A preview needs none of the player's scripts (each a Lua state on a thread of its own) and
  // none of the user's player configuration.
  mpv_set_option_string(core.mpv, "load-scripts", "no");
  mpv_set_option_string(core.mpv, "config", "no");
  // What the decoding holds is bounded: the frames are drawn at the size of the views, so two
  // decoding threads (each holding a picture in flight) are enough, where the default is one per
  // core and one more; the files are local, so no cache: a second of packets read ahead, nothing
  // kept behind the picture, and no frames decoded ahead of the one due. The packet queue's byte
  // limit stays at its default: a file whose sound comes in large chunks between the pictures
  // (an intra-frame 4K file carries over 100 MB a second) needs that room, and a queue that
  // overflows ends the stream that waits.
  mpv_set_option_string(core.mpv, "vd-lavc-threads", "2");
  mpv_set_option_string(core.mpv, "cache", "no");
  mpv_set_option_string(core.mpv, "demuxer-readahead-secs", "1");
  mpv_set_option_string(core.mpv, "demuxer-max-back-bytes", "0");
  mpv_set_option_string(core.mpv, "vd-queue-enable", "no");
  mpv_set_option_string(core.mpv, "loop-file", looping_ ? "inf" : "no");
  const QByteArray volume = QByteArray::number(volume_ * 100.0, 'f', 1);
  mpv_set_option_string(core.mpv, "volume", volume.constData());
  if (startMs) {
    const QByteArray start = QByteArray::number(double(*startMs) / 1000.0, 'f', 3);
    mpv_set_option_string(core.mpv, "start", start.constData());
  }
  mpv_set_option_string(core.mpv, "ao",
                        options_.audioOutput.empty() ? kSystemSoundOutputs : options_.audioOutput.c_str());
  if (mpv_initialize(core.mpv) < 0) throw PreviewPlayerError("the video player could not start");

  char swApi[] = MPV_RENDER_API_TYPE_SW;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, swApi}, {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_create(&core.render, core.mpv, params) < 0) {
    core.render = nullptr;
    throw PreviewPlayerError("the video renderer could not start");
  }
  mpv_render_context_set_update_callback(core.render, &Core::onRenderUpdate, &core);
  core.renderThread = std::thread([c = &core] { c->renderLoop(); });
  mpv_observe_property(core.mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(core.mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
  mpv_observe_property(core.mpv, kDisplayWidth, "dwidth", MPV_FORMAT_INT64);
  mpv_observe_property(core.mpv, kDisplayHeight, "dheight", MPV_FORMAT_INT64);
  mpv_set_wakeup_callback(core.mpv, &Core::onWakeup, &core);
  updateRenderSize();
}

void MpvPreviewVideoPlayer::loadFile() {
  const QByteArray path = QFile::encodeName(filePath_);
  const char* cmd[] = {"loadfile", path.constData(), nullptr};
  mpv_command_async(core_->mpv, 0, cmd);
}

void MpvPreviewVideoPlayer::setSuspended(bool suspended) {
  if (disposed_ || !initialized_ || suspended == suspended_) return;
  if (suspended) {
    suspended_ = true;
    // A seek waiting for the core's confirmation ends as unconfirmed: the core goes.
    resolveLater(seekWaiter_, false);
    releaseCore();
    return;
  }
  suspended_ = false;
  core_ = std::make_shared<Core>();
  core_->receiver = this;
  try {
    startCore(positionMs_);
    loadFile();
  } catch (const PreviewPlayerError& e) {
    // The player shows its last frame and reports where it stood; the next resume tries again.
    qv::Log::console("Quorvel: preview player could not resume " + filePath_.toStdString() + ": " + e.what());
    suspended_ = true;
    releaseCore();
  }
}

std::string MpvPreviewVideoPlayer::coreProperty(const char* name) const {
  if (!core_ || !core_->mpv) return {};
  char* value = mpv_get_property_string(core_->mpv, name);
  if (!value) return {};
  std::string out(value);
  mpv_free(value);
  return out;
}

// Everything here takes what the core sent and asks nothing of it synchronously: a request that
// waits for the core waits as long as the core's playback thread is busy or held (by a sound
// output or a driver that does not answer), and the window would wait with it. What the player
// needs to know comes with the events: observed properties carry their values, and what is read
// when a file opens is asked for with asynchronous requests whose replies carry it.
void MpvPreviewVideoPlayer::drainEvents() {
  if (!core_ || !core_->mpv) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->eventsPosted = false;
  }
  const QSize shownBefore = videoSize_;
  for (;;) {
    mpv_event* ev = mpv_wait_event(core_->mpv, 0);
    if (ev->event_id == MPV_EVENT_NONE) break;
    switch (ev->event_id) {
      case MPV_EVENT_FILE_LOADED: {
        // A resumed core opened at its position; a loop still starts the file at its beginning.
        const char* none = "none";
        mpv_set_property_async(core_->mpv, 0, "start", MPV_FORMAT_STRING, &none);
        // The file counts as open once its duration and size are known.
        opening_ = Opening{};
        opening_.repliesDue = 3;
        mpv_get_property_async(core_->mpv, kOpenDuration, "duration", MPV_FORMAT_DOUBLE);
        mpv_get_property_async(core_->mpv, kOpenWidth, "width", MPV_FORMAT_INT64);
        mpv_get_property_async(core_->mpv, kOpenHeight, "height", MPV_FORMAT_INT64);
        break;
      }
      case MPV_EVENT_GET_PROPERTY_REPLY: {
        if (opening_.repliesDue == 0) break;
        auto* prop = static_cast<mpv_event_property*>(ev->data);
        const bool ok = ev->error >= 0 && prop->data;
        if (ok && ev->reply_userdata == kOpenDuration && prop->format == MPV_FORMAT_DOUBLE)
          durationMs_ = int64_t(*static_cast<double*>(prop->data) * 1000.0);
        if (ok && ev->reply_userdata == kOpenWidth && prop->format == MPV_FORMAT_INT64)
          opening_.width = *static_cast<int64_t*>(prop->data);
        if (ok && ev->reply_userdata == kOpenHeight && prop->format == MPV_FORMAT_INT64)
          opening_.height = *static_cast<int64_t*>(prop->data);
        if (--opening_.repliesDue > 0) break;
        // The size the video is shown at, once the core has drawn it, outranks the coded size.
        if (displaySize_.isEmpty() && opening_.width > 0 && opening_.height > 0)
          videoSize_ = QSize(int(opening_.width), int(opening_.height));
        resolveLater(loadWaiter_, LoadOutcome{true, QString()});
        break;
      }
      case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(ev->data);
        if (end->reason == MPV_END_FILE_REASON_ERROR)
          resolveLater(loadWaiter_, LoadOutcome{false, QString::fromUtf8(mpv_error_string(end->error))});
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE: {
        auto* prop = static_cast<mpv_event_property*>(ev->data);
        if (prop->format == MPV_FORMAT_DOUBLE) {
          const double v = *static_cast<double*>(prop->data);
          if (ev->reply_userdata == kTimePos) positionMs_ = int64_t(v * 1000.0);
          if (ev->reply_userdata == kDuration) durationMs_ = int64_t(v * 1000.0);
        } else if (ev->reply_userdata == kDisplayWidth || ev->reply_userdata == kDisplayHeight) {
          // Unavailable while no picture is shown: the player keeps the size it knows.
          const int v = prop->format == MPV_FORMAT_INT64 ? int(*static_cast<int64_t*>(prop->data)) : 0;
          if (ev->reply_userdata == kDisplayWidth)
            displaySize_.setWidth(v);
          else
            displaySize_.setHeight(v);
          if (!displaySize_.isEmpty()) videoSize_ = displaySize_;
        }
        break;
      }
      case MPV_EVENT_PLAYBACK_RESTART: resolveLater(seekWaiter_, true); break;
      default: break;
    }
  }
  if (videoSize_ != shownBefore) updateRenderSize();
}

void MpvPreviewVideoPlayer::setViewSize(const void* view, QSize size) {
  if (size.isEmpty())
    viewSizes_.erase(view);
  else
    viewSizes_[view] = size;
  updateRenderSize();
}

// The frame is as large as the largest view draws the whole picture, never larger than the
// video itself, and keeps the video's proportions (views scale it to their own shape).
void MpvPreviewVideoPlayer::updateRenderSize() {
  if (!core_) return;
  QSize bound = kDefaultRenderBound;
  if (!viewSizes_.empty()) {
    bound = QSize(0, 0);
    for (const auto& [view, size] : viewSizes_) bound = bound.expandedTo(size);
  }
  QSize target = videoSize_.isEmpty() ? bound : videoSize_.scaled(bound, Qt::KeepAspectRatioByExpanding);
  if (!videoSize_.isEmpty()) target = target.boundedTo(videoSize_);
  target = target.expandedTo(QSize(2, 2));
  std::lock_guard lock(core_->mutex);
  if (core_->target == target) return;
  core_->target = target;
  core_->renderRequested = true;
  core_->cv.notify_one();
}

QCoro::Task<void> MpvPreviewVideoPlayer::setLooping(bool looping) {
  looping_ = looping;
  if (!core_ || !core_->mpv) co_return;
  const char* value = looping ? "inf" : "no";
  mpv_set_property_async(core_->mpv, 0, "loop-file", MPV_FORMAT_STRING, &value);
}

QCoro::Task<void> MpvPreviewVideoPlayer::setVolume(double volume) {
  volume_ = std::clamp(volume, 0.0, 1.0);
  if (!core_ || !core_->mpv) co_return;
  double v = volume_ * 100.0;
  mpv_set_property_async(core_->mpv, 0, "volume", MPV_FORMAT_DOUBLE, &v);
}

QCoro::Task<void> MpvPreviewVideoPlayer::play() {
  playing_ = true;
  if (!core_ || !core_->mpv) co_return;
  int flag = 0;
  mpv_set_property_async(core_->mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

QCoro::Task<void> MpvPreviewVideoPlayer::pause() {
  playing_ = false;
  if (!core_ || !core_->mpv) co_return;
  int flag = 1;
  mpv_set_property_async(core_->mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

QCoro::Task<void> MpvPreviewVideoPlayer::seekTo(int64_t positionMs) {
  if (suspended_ && initialized_) {
    positionMs_ = std::max<int64_t>(0, positionMs);
    co_return;
  }
  if (!core_ || !core_->mpv || !initialized_) co_return;
  const QByteArray seconds = QByteArray::number(double(std::max<int64_t>(0, positionMs)) / 1000.0, 'f', 3);
  const char* cmd[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
  mpv_command_async(core_->mpv, 0, cmd);
  positionMs_ = positionMs;
  // A seek over one still waiting: the earlier caller ends now rather than never.
  resolveLater(seekWaiter_, false);
  qv::OneShot<bool> done;
  seekWaiter_ = done;
  QTimer::singleShot(kSeekTimeout, this, [this]() { resolveLater(seekWaiter_, false); });
  const bool shown = co_await done;
  (void)shown;  // a seek the core never confirms still ends after the time-out
}

template <typename T>
void MpvPreviewVideoPlayer::resolveLater(std::optional<qv::OneShot<T>>& waiter, T value) {
  if (!waiter) return;
  qv::OneShot<T> c = *waiter;
  waiter.reset();
  QMetaObject::invokeMethod(
      this, [c, value]() mutable { c.complete(std::move(value)); }, Qt::QueuedConnection);
}

QCoro::Task<void> MpvPreviewVideoPlayer::dispose() {
  release();
  co_return;
}

void MpvPreviewVideoPlayer::release() {
  if (disposed_) return;
  disposed_ = true;
  initialized_ = false;
  playing_ = false;
  // A seek still waiting for the core's confirmation ends as unconfirmed, even when the player
  // is being destroyed: its caller is resumed from the event loop (a seek touches nothing of the
  // player after its wait), instead of staying suspended for good.
  if (seekWaiter_) {
    qv::OneShot<bool> c = *seekWaiter_;
    seekWaiter_.reset();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [c]() mutable { c.complete(false); }, Qt::QueuedConnection);
  }
  releaseCore();
}

void MpvPreviewVideoPlayer::releaseCore() {
  std::shared_ptr<Core> core = std::move(core_);
  if (!core) return;
  {
    std::lock_guard lock(core->mutex);
    core->receiver = nullptr;
  }
  if (!core->mpv) return;
  {
    std::lock_guard lock(gReleaseMutex);
    ++gPendingReleases;
  }
  std::thread([core] {
    core->shutDown();
    // The core's decoding threads allocated their frames in arenas of their own; what they freed
    // stays resident in the process until it is handed back.
    malloc_trim(0);
    {
      std::lock_guard lock(gReleaseMutex);
      --gPendingReleases;
    }
    gReleaseCv.notify_all();
  }).detach();
}

int MpvPreviewVideoPlayer::pendingReleases() {
  std::lock_guard lock(gReleaseMutex);
  return gPendingReleases;
}

bool MpvPreviewVideoPlayer::waitForReleases(int timeoutMs) {
  std::unique_lock lock(gReleaseMutex);
  return gReleaseCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gPendingReleases == 0; });
}

}  // namespace quorvel
