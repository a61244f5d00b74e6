// A small stand-in for the main screen around the real canvas: the editor content with real
// preview players, the playback notifier, demo displays, the off-screen web views of the host on
// the engine's in-process channel, and the canvas rebuilt whenever what it shows changes. Media
// for the tests is generated into a temporary folder.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <memory>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/canvas/display_arrangement_widget.h"
#include "app/features/canvas/mpv_preview_video_player.h"
#include "app/features/composer/editor_content.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/localization_scope.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "host/native_webview/native_webview_plugin.h"
#include "host/native_webview/quick_web_view.h"
#include "support/canvas/no_canvas_dialogs.h"
#include "support/qv_test.h"

namespace canvastest {

using namespace quorvel;

// Runs a canvas and its editor against live-playback stubs that complete at once and report no
// live surface. CanvasHarness owns the state they share, such as mode, extension and play flag:
// the editor reads and writes it through hooks, and rebuild() copies it into the canvas inputs.
// Changes from the playback notifier and the editor go through rebuildSoon(), which merges them
// into one rebuild on the event loop, while direct calls such as setMode() and load() rebuild
// before returning. Tests then find boxes by display index and judge them by the pixels drawn.
class NothingLive : public EditorLivePort {
 public:
  LiveDisplayState state;
  const LiveDisplayState& liveState() const override { return state; }
  bool hasLiveSurface() const override { return false; }
  QCoro::Task<void> surfacePlay() override { co_return; }
  QCoro::Task<void> surfacePause() override { co_return; }
  QCoro::Task<void> surfaceSetVolume(std::string, double) override { co_return; }
  QCoro::Task<void> surfaceSetDisplayMode(DisplayMode) override { co_return; }
  QCoro::Task<void> liveSeekTo(std::chrono::milliseconds, std::optional<std::chrono::milliseconds>) override {
    co_return;
  }
  bool isSyncServer() const override { return false; }
  void broadcastPlaybackState(SyncPlaybackState, std::optional<int64_t>) override {}
  void videoLooped(const std::string&) override {}
};

class CanvasHarness {
 public:
  // The order matters: the folder overrides come before the preferences initialise, the
  // localisation scope before the editor that looks texts up through root, and the editor before
  // the first rebuild. That rebuild is direct, so the canvas already has its inputs when the
  // constructor returns.
  explicit CanvasHarness(DemoDisplayConfig grid, QSize canvasSize = {1280, 720}) {
    qv::paths::setOverrideRoot(dir.path());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    PreferencesService::resetForTests();
    prefs().initialize();
    SyncLogService::resetForTests();
    root.resize(canvasSize);
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    webviews = std::make_unique<native_webview::NativeWebViewPlugin>(
        messenger.host(), [this] { return &root; },
        [this](QWidget* parent) {
          ++webViewsMade;
          return native_webview::CreateWidgetWebView(parent);
        });
    // This is the app end of the same messenger whose host end the plugin was given, so calls the
    // canvas makes on it reach the web views above.
    channel = std::make_shared<qv::MethodChannel>(messenger.app(), "quorvel/native_webview");
    displays.enterDemoMode(grid);
    schedule = std::make_unique<ScheduleService>(clock, prefs());
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, displays, prefs());
    playback = std::make_unique<PlaybackNotifier>(displays, prefs(), cache);
    // Only schedules: the canvas pointer is still null here, so a direct rebuild() on a change
    // raised while the editor is being made would dereference null.
    playbackListener = playback->addListener([this](const PlaybackState&, const PlaybackState&) { rebuildSoon(); });
    makeEditor();
    canvas = new DisplayArrangementWidget(CanvasEnvironment{channel, &clock, &dialogs}, &root);
    canvas->setGeometry(root.rect());
    root.show();
    rebuild();
  }
  // Tears down users before what they use: the editor and canvas go while the web views can still
  // take their dispose calls, the listener goes before its notifier, and the schedule notifier
  // before the service it refers to.
  ~CanvasHarness() {
    editor->dispose();
    delete canvas;
    qvtest::drainEvents(5);  // the previews' dispose calls reach the web views
    editor.reset();
    playbackListener = {};
    playback.reset();
    scheduleNotifier.reset();
    schedule.reset();
    webviews.reset();
    // Player cores end in the background. The temporary folders are members and are removed only
    // after this body, so waiting here, for ten seconds at most, lets the cores finish before
    // their media is deleted.
    MpvPreviewVideoPlayer::waitForReleases(10000);
    qvtest::drainEvents(5);
    PreferencesService::resetForTests();
    qv::paths::setOverrideRoot({});
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }

  // Updates both holders of the mode, the member that rebuild() reads and the playback notifier.
  // The editor's setDisplayMode hook writes the member alone.
  void setMode(DisplayMode m) {
    mode = m;
    playback->setDisplayMode(m);
    rebuild();
  }

  // What the main screen hands the canvas on every rebuild.
  void rebuild() {
    // Cleared first, so that a timer already queued finds nothing to do and a change raised during
    // this rebuild can queue a new one.
    rebuildPending = false;
    DisplayArrangementInputs in;
    in.displays = displays.displays();
    in.videoControllers = playback->getVideoControllersMap();
    in.contentItems = playback->state().contentItems;
    in.displayMode = mode;
    in.audioEnabled = playback->state().audioEnabled;
    in.missingContent = playback->state().missingContent;
    in.callbacks.onLoadContent = [this](const std::string& id, MediaItem item) -> QCoro::Task<void> {
      co_await editor->loadContentForDisplay(id, std::move(item), true);
    };
    in.callbacks.onAudioToggle = [this](const std::string& id, bool on) { auto t = editor->onAudioToggle(id, on); };
    in.displayService = &displays;
    in.clockOffsetMs = clockOffsetMs;
    in.canvasExtension = extension;
    in.showGlobalCanvas = showGlobalCanvas;
    // The extension is stored before rebuilding because the inputs are filled from the member; a
    // preview and a final change are treated alike.
    in.onExtensionPreview = [this](const GlobalCanvasExtension& e) {
      extension = e;
      rebuild();
    };
    in.onExtensionChanged = [this](const GlobalCanvasExtension& e) {
      extension = e;
      rebuild();
    };
    canvas->setInputs(std::move(in));
  }
  // Three changes in one turn of the event loop give one rebuild: the first sets the flag and
  // queues the timer, the other two return early.
  void rebuildSoon() {
    if (rebuildPending) return;
    rebuildPending = true;
    QTimer::singleShot(0, &root, [this] {
      // Checked again because a direct rebuild(), say from setMode(), may have run since the timer
      // was queued and already shown the change.
      if (rebuildPending) rebuild();
    });
  }

  // Loads content the way a box does; false (and the failure) when the load failed.
  bool load(const std::string& id, const MediaItem& item, bool propagate = true) {
    bool done = false;
    bool ok = true;
    auto body = [&]() -> QCoro::Task<void> {
      try {
        co_await editor->loadContentForDisplay(id, item, propagate);
      } catch (const std::exception&) {
        ok = false;
      }
      // Reached after a failure too, so a load that throws ends the wait below at once instead of
      // running into the timeout.
      done = true;
    };
    auto task = body();
    qvtest::waitFor([&] { return done; }, 30000);
    rebuild();
    // A load that has not ended within 30 seconds also gives false, although ok is still true
    // then.
    return done && ok;
  }
  // Goes through the editor's toggle, so the effect depends on the current play state.
  void play() {
    editor->togglePlayPause();
    rebuild();
  }

  // An index past the last display throws std::out_of_range, and so do box() and boxPixel(), which
  // look up the id here.
  std::string idAt(size_t index) const { return displays.displays().at(index).id; }
  DisplayBoxWidget* box(size_t index) const { return canvas->box(idAt(index)); }
  // The canvas as drawn, children included.
  QImage snapshot() const { return canvas->grab().toImage(); }
  // A pixel of a box, at fractions of its width and height.
  QColor boxPixel(size_t index, double fx, double fy) const {
    // Without a box for that display the result is an invalid colour, not an error.
    DisplayBoxWidget* b = box(index);
    if (!b) return {};
    const QImage image = snapshot();
    // The box geometry is in canvas coordinates, and the grab may be denser. A 400x200 box at
    // (100, 50) with fractions 0.25 and 0.5 gives (200, 150), read at (400, 300) when the pixel
    // ratio is 2. A fraction of 1.0 lands just outside the box.
    const QPoint p = b->geometry().topLeft() + QPoint(int(b->width() * fx), int(b->height() * fy));
    return image.pixelColor(p * image.devicePixelRatio());
  }
  // Grabbing the canvas renders every box on this thread, which is also the web engine's browser
  // thread and the test server's: grabbed back to back on a busy machine, it starves the page loads
  // the boxes wait for. Between grabs the event loop runs (sleeping when idle) for a while.
  bool waitForBoxColour(size_t index, double fx, double fy, QColor colour, int timeoutMs = 30000, int tolerance = 40) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      // The colour is tested before the clock, so even a timeout of 0 gets one grab. The time is
      // checked only between grabs, so the call can overrun by an interval and a grab.
      if (qvtest::nearColour(boxPixel(index, fx, fy), colour, tolerance)) return true;
      if (t.elapsed() >= timeoutMs) return false;
      QEventLoop idle;
      QTimer::singleShot(kGrabIntervalMs, &idle, &QEventLoop::quit);
      idle.exec();
    }
  }
  static constexpr int kGrabIntervalMs = 100;

  // ---- Media ----
  QString path(const QString& name) const { return media.path() + "/" + name; }
  static bool ffmpeg(const QStringList& args) {
    QProcess p;
    // With -y ffmpeg overwrites an existing file instead of asking. A program that cannot start or
    // runs past two minutes makes the wait return false.
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
  }
  // 4 s of a 16:9 clip: left half red, right half blue.
  QString redBlueVideo() {
    const QString out = path("red_blue.mp4");
    // Made once per harness, since the media folder is its own. Two 160x180 halves stacked side by
    // side give 320x180, with the first input, red, on the left.
    if (!QFile::exists(out))
      ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x180:d=4:r=25", "-f", "lavfi", "-i",
              "color=c=blue:s=160x180:d=4:r=25", "-filter_complex", "hstack", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              out});
    return out;
  }
  QString png(QColor colour) {
    // The colour is part of the name, so red becomes still_ff0000.png and stills of different
    // colours can exist together.
    const QString out = path("still_" + colour.name().mid(1) + ".png");
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    image.save(out);
    return out;
  }
  QString svg() {
    const QString out = path("shape.svg");
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    f.write(
        "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='90' viewBox='0 0 160 90'>"
        "<rect width='160' height='90' fill='rgb(255,220,0)'/></svg>");
    return out;
  }
  QString animatedGif() {
    const QString out = path("anim.gif");
    if (!QFile::exists(out)) ffmpeg({"-f", "lavfi", "-i", "color=c=magenta:s=160x90:d=1:r=5", "-f", "gif", out});
    return out;
  }
  QString html(QColor colour) {
    // The name is fixed: a second call replaces the page, so two colours cannot exist at once in
    // one harness.
    const QString out = path("page.html");
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    // The colour comes from a layer that covers the whole page.
    f.write(QString("<!doctype html><html><head></head><body><div style='position:fixed;inset:0;background:%1'></div>"
                    "</body></html>")
                .arg(colour.name())
                .toUtf8());
    return out;
  }

  // Declared first and so destroyed last, after the members that may still use files in the
  // folders.
  QTemporaryDir dir;
  QTemporaryDir media;
  qv::QtClock clock;
  QWidget root;
  // Must stay above displays, whose initialiser already takes the app end from it.
  qv::Messenger messenger;
  std::unique_ptr<native_webview::NativeWebViewPlugin> webviews;
  // Web views the host has made so far (webviews->size() is how many it still holds).
  int webViewsMade = 0;
  std::shared_ptr<qv::MethodChannel> channel;
  DisplayService displays{messenger.app()};
  MediaDurationCache cache;
  // Held by pointer because these can only be built in the constructor body, once the preferences
  // are initialised, and must be released in a chosen order.
  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<PlaybackNotifier> playback;
  qv::Subscription playbackListener;
  NothingLive live;
  EditorClaims claims;
  NoDialogs dialogs;
  std::unique_ptr<EditorContent> editor;
  DisplayArrangementWidget* canvas = nullptr;
  DisplayMode mode = DisplayMode::independent;
  GlobalCanvasExtension extension;
  // A test may set this, the extension or the clock offset directly; the canvas sees the new value
  // at the next rebuild.
  bool showGlobalCanvas = false;
  std::optional<int64_t> clockOffsetMs;
  bool playing = false;
  bool rebuildPending = false;
  // One entry for each player the editor's factory makes, in order, so a path made twice appears
  // twice.
  std::vector<std::string> playersMade;

 private:
  // The hooks and services refer to this harness's members, so the editor must be gone before they
  // are. Storage hooks finish at once and keep nothing.
  void makeEditor() {
    EditorScreenHooks h;
    h.isMounted = [] { return true; };
    h.isPlaying = [this] { return playing; };
    // The setters only store; the canvas follows when the editor calls the rebuild or showPosition
    // hook.
    h.setPlaying = [this](bool p) { playing = p; };
    h.displayMode = [this] { return mode; };
    h.setDisplayMode = [this](DisplayMode m) { mode = m; };
    h.canvasExtension = [this] { return extension; };
    h.setCanvasExtension = [this](GlobalCanvasExtension e) { extension = e; };
    h.showGlobalCanvasPreview = [this] { return showGlobalCanvas; };
    h.setShowGlobalCanvasPreview = [this](bool on) { showGlobalCanvas = on; };
    h.rebuild = [this] { rebuildSoon(); };
    h.showPosition = [this](std::optional<bool> p) {
      // No value means the play state is left as it is, but the canvas is still rebuilt.
      if (p) playing = *p;
      rebuildSoon();
    };
    h.updateMenuState = [] {};
    h.showStatusMessage = [](const QString&, bool) {};
    h.catalogue = [this]() -> const AppLocalizations& { return AppLocalizations::of(&root); };
    h.saveContentPaths = []() -> QCoro::Task<void> { co_return; };
    h.storeEdit = [](SceneEdit) -> QCoro::Task<void> { co_return; };
    h.computeAndStoreFileHash = [](const std::string&, const MediaItem&) {};
    // Runs the action with no fade. It is taken by value, so the coroutine keeps it alive until
    // the awaited work ends.
    h.withFadeTransition = [](std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> { co_await action(); };
    h.storeDisplayMode = [](DisplayMode) -> QCoro::Task<void> { co_return; };
    // Answers no, so a reset of everything is never confirmed here.
    h.confirmResetAll = []() -> QCoro::Task<bool> { co_return false; };
    EditorContentServices s{clock,
                            *playback,
                            displays,
                            cache,
                            SyncLogService::instance(),
                            prefs(),
                            *schedule,
                            *scheduleNotifier,
                            FileBookmarkService::instance(),
                            live,
                            [this](const std::string& path) {
                              playersMade.push_back(path);
                              PreviewPlayerOptions options;
                              // The null output lets clips play without a sound device.
                              options.audioOutput = "null";
                              return std::make_shared<MpvPreviewVideoPlayer>(QString::fromStdString(path), options);
                            },
                            claims};
    editor = std::make_unique<EditorContent>(std::move(s), std::move(h));
  }
};

}  // namespace canvastest
