/*
 * Answers method calls from the program's channel by acting on per-display output windows and on
 * the video layer, both held here. A call goes through one dispatcher to a handler that checks its
 * arguments, then either answers at once or parks the result under a number and starts work whose
 * completion posts that number back through a mailbox to the event loop. The mailbox outlives the
 * plug-in, so a late completion from another thread finds it cut off and does nothing. A
 * per-display change count decides whether an image decoded in the background may still be shown.
 * The video layer calls back in the other direction, to clear a window for video, hand it a frame
 * source or release it.
 */
#include "host/native_live_window/native_live_window_plugin.h"

#include <thread>

#include "engine/messenger.h"
#include "host/native_live_window/image_decoder.h"
#include "host/native_live_window/quick_output_surface.h"
#include "host/native_log/native_file_logger.h"

namespace native_live_window {

namespace {

native_log::NativeFileLogger& Log() { return native_log::NativeFileLogger::Instance(); }

// Accepts a null map, so the dispatcher and the fade handlers can look up keys without first
// checking that the call carried a map. The pointer refers into the caller's map and lasts no
// longer than it does.
const qv::Value* Find(const qv::ValueMap* args, const char* key) {
  if (!args) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &it->second;
}

// A 32-bit value sign-extended, a 64-bit value whole, anything else 0.
int64_t ReadInteger(const qv::Value* v) {
  // Missing keys, doubles and strings read as 0 without an error, so a handler that needs to tell
  // absent from zero has to test the pointer itself first.
  if (!v) return 0;
  if (v->isInt32()) return v->asInt32();
  if (v->isInt64()) return v->asInt64();
  return 0;
}

// Stricter than ReadInteger: a 64-bit value takes the fallback too. A durationMs of 800 sent as a
// 64-bit integer fades over the default 500.
int32_t ReadInt32Or(const qv::Value* v, int32_t fallback) { return v && v->isInt32() ? v->asInt32() : fallback; }

void MissingArg(std::unique_ptr<qv::MethodResult>& result, const std::string& key) {
  result->error("INVALID_ARGS", "Missing '" + key + "' argument");
}

// Rules shared by the handlers: a map, then each required key present (and of its type).
bool RequireMap(const qv::ValueMap* args, std::unique_ptr<qv::MethodResult>& result) {
  // False here, as from RequireString, means the result has already been answered: the handler
  // must return without touching it again.
  if (args) return true;
  result->error("INVALID_ARGS", "Expected map argument");
  return false;
}

// `out` is written only on success, and an empty string passes. The argument map may be null, but
// then the error speaks of a missing key, which is why handlers run RequireMap first.
bool RequireString(const qv::ValueMap* args, const char* key, std::string& out,
                   std::unique_ptr<qv::MethodResult>& result) {
  const qv::Value* v = Find(args, key);
  if (!v) {
    MissingArg(result, key);
    return false;
  }
  if (!v->isString()) {
    result->error("INVALID_ARGS", std::string("'") + key + "' must be a string");
    return false;
  }
  out = v->asString();
  return true;
}

}  // namespace

// The link between completions and the plug-in. Closures hold it by shared pointer, so it stays
// valid after the plug-in is destroyed; `plugin` is then null, and `mutex` guards each read and
// write of that pointer.
struct NativeLiveWindowPlugin::Mailbox : std::enable_shared_from_this<Mailbox> {
  std::mutex mutex;
  NativeLiveWindowPlugin* plugin = nullptr;

  // The pointer is tested twice: here to avoid queuing for a plug-in already gone, and again when
  // the closure runs, because the plug-in may be destroyed in between. The closure locks the same
  // mutex, so postToEventLoop has to queue it, not run it in place.
  void Post(uint32_t id) {
    std::lock_guard lock(mutex);
    if (!plugin) return;
    qv::postToEventLoop([self = shared_from_this(), id] {
      NativeLiveWindowPlugin* p;
      {
        std::lock_guard lock(self->mutex);
        p = self->plugin;
      }
      // Called with the lock released, since answering a call may lead to another Post, which
      // would deadlock on this non-recursive mutex. The pointer therefore stays good only because
      // destruction and the event loop share one thread.
      if (p) p->OnCallbackWindowMessage(id);
    });
  }
  // Like Post, but for arbitrary work. When the plug-in is gone the function is discarded unrun,
  // together with whatever it captured, so it may safely capture the plug-in's `this` as long as
  // it is touched only inside `fn`.
  void PostFn(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (!plugin) return;
    qv::postToEventLoop([self = shared_from_this(), fn = std::move(fn)] {
      bool alive;
      {
        std::lock_guard lock(self->mutex);
        alive = self->plugin != nullptr;
      }
      if (alive) fn();
    });
  }
};

// The empty surface factory makes the constructor fall back to CreateQuickOutputSurface.
void NativeLiveWindowPlugin::RegisterWithRegistrar(qv::PluginRegistrar& registrar, VideoLayerFactory videoLayer) {
  registrar.addPlugin(
      std::make_unique<NativeLiveWindowPlugin>(registrar.messenger(), SurfaceFactory{}, std::move(videoLayer)));
}

NativeLiveWindowPlugin::NativeLiveWindowPlugin(qv::BinaryMessenger& messenger, SurfaceFactory surfaces,
                                               VideoLayerFactory videoLayer)
    : surfaces_(surfaces ? std::move(surfaces) : SurfaceFactory(&CreateQuickOutputSurface)),
      channel_(messenger, "com.quorvel.native_live_window"),
      mailbox_(std::make_shared<Mailbox>()) {
  // The order matters: the mailbox is connected before the video layer is made, and the method
  // handler is installed last, so no call can reach a handler while video_ is still null. Handlers
  // use video_ unchecked, so the factory must be non-empty and return a layer.
  mailbox_->plugin = this;
  video_ = videoLayer(*this);
  channel_.setMethodCallHandler([this](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
    HandleMethodCall(call, std::move(result));
  });
  Log().Trace("Quorvel: Callback window created");
  Log().Trace("Quorvel: NativeLiveWindowPlugin registered");
}

NativeLiveWindowPlugin::~NativeLiveWindowPlugin() {
  // Teardown runs from the outside in: no new calls, then no completions, then the video layer
  // stops while its windows still exist, then the windows go, and only then is the layer
  // destroyed.
  channel_.setMethodCallHandler({});
  {
    // Held only for this block. Completions fired by the shutdown and closes below lock the same
    // mutex; they must be able to take it, find null and return.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->plugin = nullptr;
  }
  video_->shutdown();
  for (auto& [id, w] : windows_) w->Close();
  windows_.clear();
  video_.reset();
  // Calls still parked are dropped here without an answer, because the mailbox no longer delivers
  // their completions.
  std::lock_guard lock(pending_mutex_);
  pending_results_.clear();
}

// ---- parking ----

uint32_t NativeLiveWindowPlugin::Park(Result result) {
  // fetch_add returns the value before the increment, so the first call parked gets 1. Park before
  // starting the work: its completion needs the number, and the entry must be there when the
  // number comes back.
  const uint32_t id = next_request_id_.fetch_add(1);
  std::lock_guard lock(pending_mutex_);
  pending_results_[id] = std::move(result);
  return id;
}

std::function<void()> NativeLiveWindowPlugin::SingleCompletion(uint32_t id) const {
  // Captures the mailbox and not `this`, so it may be called from any thread and after the plug-in
  // is gone. A second call is harmless, since Unpark finds nothing the second time.
  return [mailbox = mailbox_, id] { mailbox->Post(id); };
}

std::function<void()> NativeLiveWindowPlugin::CountedCompletion(uint32_t id, int32_t total) const {
  // The counter sits behind a shared pointer because the returned function is copied once per
  // window, and the copies have to count together.
  auto counter = std::make_shared<std::atomic<int32_t>>(0);
  return [mailbox = mailbox_, id, total, counter] {
    // With a total of 3, the first two completions make the count 1 and 2 and do nothing, and the
    // third makes it 3 and posts. A total of 0 would still wait for one completion, so callers
    // handle the empty case themselves.
    if (counter->fetch_add(1) + 1 >= total) mailbox->Post(id);
  };
}

NativeLiveWindowPlugin::Result NativeLiveWindowPlugin::Unpark(uint32_t id) {
  // Taking the entry out under the lock is what makes an answer happen once: of two callers with
  // the same number, one gets the result and the other null. The answer itself is sent after the
  // lock is released.
  std::lock_guard lock(pending_mutex_);
  auto it = pending_results_.find(id);
  if (it == pending_results_.end()) return nullptr;
  Result result = std::move(it->second);
  pending_results_.erase(it);
  return result;
}

void NativeLiveWindowPlugin::OnCallbackWindowMessage(uint32_t requestId) {
  // Completions carry no outcome, so a call parked and finished this way is answered true. Work
  // that can fail has to take its result back with Unpark, as FinishImageLoad and NudgeAll do.
  Result result = Unpark(requestId);
  if (!result) return;
  result->success(true);
}

size_t NativeLiveWindowPlugin::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_results_.size();
}

// ---- dispatch ----

void NativeLiveWindowPlugin::HandleMethodCall(const qv::MethodCall& call, Result result) {
  // Null when the arguments are not a map; handlers that need one report it through RequireMap.
  const qv::ValueMap* args = call.arguments.isMap() ? &call.arguments.asMap() : nullptr;
  const std::string& m = call.method;
  // An image still being read for a display is not shown once the display was given other
  // content (or none) meanwhile.
  if (m == "showForDisplay" || m == "closeForDisplay" || m == "stopImageForDisplay" || m == "loadWebpageForDisplay" ||
      m == "stopWebpageForDisplay") {
    // The count goes up before the handler validates anything, so a webpage load that then fails
    // for want of a url still supersedes an image being read. loadImageForDisplay is not listed
    // because its handler counts for itself; blanking and fading leave the content in place and do
    // not count.
    if (const qv::Value* id = Find(args, "displayId"); id && id->isString()) ContentChanged(id->asString());
  }
  if (m == "closeAll") {
    // Walking the existing entries is enough: LoadImageForDisplay creates the display's entry
    // before it starts a read, so a display without one has no read to supersede.
    for (auto& [id, change] : content_changes_) ++change;
  }
  if (m == "initializeLogger") return InitializeLogger(args, std::move(result));
  if (m == "showForDisplay") return ShowForDisplay(args, std::move(result));
  if (m == "closeForDisplay") return CloseForDisplay(args, std::move(result));
  if (m == "closeAll") return CloseAll(std::move(result));
  if (m == "setVolumeForDisplay") return SetVolumeForDisplay(args, std::move(result));
  if (m == "getPositionForDisplay") return GetPositionForDisplay(args, std::move(result));
  if (m == "getPlayedForDisplay") return GetPlayedForDisplay(args, std::move(result));
  if (m == "seekToForDisplay") return SeekToForDisplay(args, std::move(result));
  if (m == "seekToAll") return SeekToAll(args, std::move(result));
  if (m == "nudgeAll") return NudgeAll(args, std::move(result));
  if (m == "setVideoPausedForDisplay") return SetVideoPausedForDisplay(args, std::move(result));
  if (m == "setVideoPausedAll") return SetVideoPausedAll(args, std::move(result));
  if (m == "setCropRectForDisplay") return SetCropRectForDisplay(args, std::move(result));
  // For this and the other operations with `true` as last argument, a display without a window
  // counts as done: there is nothing to clear, stop or blank.
  if (m == "clearCropRectForDisplay") {
    return ForWindow(
        args, std::move(result),
        [](NativeLiveWindow* w) {
          w->ClearCropRect();
          return qv::Value(true);
        },
        qv::Value(true));
  }
  if (m == "loadImageForDisplay") return LoadImageForDisplay(args, std::move(result));
  if (m == "stopImageForDisplay") {
    return ForWindow(
        args, std::move(result),
        [](NativeLiveWindow* w) {
          w->StopImage();
          return qv::Value(true);
        },
        qv::Value(true));
  }
  if (m == "loadWebpageForDisplay") return LoadWebpageForDisplay(args, std::move(result));
  // Here the answer is the window's own boolean, and an absent window gives false, since nothing
  // was reloaded.
  if (m == "reloadWebpageForDisplay") {
    return ForWindow(
        args, std::move(result), [](NativeLiveWindow* w) { return qv::Value(w->ReloadWebpage()); }, qv::Value(false));
  }
  if (m == "stopWebpageForDisplay") {
    return ForWindow(
        args, std::move(result),
        [](NativeLiveWindow* w) {
          w->StopWebpage();
          return qv::Value(true);
        },
        qv::Value(true));
  }
  if (m == "blankForDisplay") {
    return ForWindow(
        args, std::move(result),
        [](NativeLiveWindow* w) {
          w->Blank();
          return qv::Value(true);
        },
        qv::Value(true));
  }
  if (m == "unblankForDisplay") {
    return ForWindow(
        args, std::move(result),
        [](NativeLiveWindow* w) {
          w->Unblank();
          return qv::Value(true);
        },
        qv::Value(true));
  }
  if (m == "blankAll" || m == "unblankAll") {
    const bool blank = m == "blankAll";
    for (auto& [id, w] : windows_) blank ? w->Blank() : w->Unblank();
    return result->success(true);
  }
  if (m == "fadeToBlackForDisplay") return FadeForDisplay(args, std::move(result), true);
  if (m == "fadeFromBlackForDisplay") return FadeForDisplay(args, std::move(result), false);
  if (m == "fadeToBlackAll") return FadeAll(args, std::move(result), true);
  if (m == "fadeFromBlackAll") return FadeAll(args, std::move(result), false);
  if (m == "setVideoOpacity") return SetVideoOpacity(args, std::move(result));
  if (m == "setVideoTopology") return SetVideoTopology(args, std::move(result));
  if (m == "prepareVideoDecoders") return PrepareVideoDecoders(args, std::move(result));
  result->notImplemented();
}

// The plug-in keeps ownership. The pointer is good until CloseWindow erases the entry, so code
// that runs later must look the window up again by id.
NativeLiveWindow* NativeLiveWindowPlugin::window(const std::string& displayId) const {
  auto it = windows_.find(displayId);
  return it == windows_.end() ? nullptr : it->second.get();
}

void NativeLiveWindowPlugin::ForWindow(Args args, Result result, const std::function<qv::Value(NativeLiveWindow*)>& op,
                                       qv::Value absent) {
  // `op` runs before this returns and its value becomes the answer; `absent` is used only when the
  // id has no window.
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  if (NativeLiveWindow* w = window(id)) return result->success(op(w));
  result->success(std::move(absent));
}

void NativeLiveWindowPlugin::InitializeLogger(Args args, Result result) {
  std::string dir;
  if (!RequireMap(args, result) || !RequireString(args, "logDirectory", dir, result)) return;
  Log().Initialize(dir);
  Log().Info("NATIVE", "Native file logger initialized");
  result->success(true);
}

void NativeLiveWindowPlugin::SendNotification(const std::string& method, qv::Value args) {
  channel_.invokeMethod(method, std::move(args));
}

void NativeLiveWindowPlugin::CloseWindow(std::map<std::string, std::unique_ptr<NativeLiveWindow>>::iterator it) {
  // The video layer is told first, while the window is still open and can be found by id. The
  // erase comes last because it destroys the window and invalidates `it`, including the key passed
  // here.
  video_->windowClosed(it->first);
  it->second->Close();
  windows_.erase(it);
}

void NativeLiveWindowPlugin::ShowForDisplay(Args args, Result result) {
  LiveDisplayTarget target;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", target.id, result)) return;
  if (const qv::Value* v = Find(args, "name"); v && v->isString()) target.name = v->asString();
  // Position and size are optional: a missing or non-integer one becomes 0, and a 64-bit one is
  // cut to 32 bits.
  target.x = static_cast<int32_t>(ReadInteger(Find(args, "x")));
  target.y = static_cast<int32_t>(ReadInteger(Find(args, "y")));
  target.width = static_cast<int32_t>(ReadInteger(Find(args, "width")));
  target.height = static_cast<int32_t>(ReadInteger(Find(args, "height")));
  if (const qv::Value* v = Find(args, "isPrimary"); v && v->isBool()) target.is_primary = v->asBool();

  // A second show for the same id replaces the window instead of moving it, so image, webpage and
  // video state do not carry over.
  if (auto it = windows_.find(target.id); it != windows_.end()) CloseWindow(it);
  auto window = std::make_unique<NativeLiveWindow>(surfaces_());
  const std::string id = target.id;
  // Callbacks are set before Create so that input arriving as soon as the window exists is not
  // lost. They capture `this`, which holds because the plug-in owns the windows and closes them in
  // its destructor.
  window->SetExitRequestedCallback([this, id] {
    SendNotification("onExitRequested", qv::Value(qv::ValueMap{{"displayId", qv::Value(id)}}));
    Log().Trace("Quorvel: Exit requested from display window, passing to the main program");
  });
  window->SetIntervalControlCallback([this](const std::string& action) {
    SendNotification("onIntervalControl", qv::Value(qv::ValueMap{{"action", qv::Value(action)}}));
    Log().Trace("Quorvel: Interval control '" + action + "' from display window, passing to the main program");
  });
  window->SetHudToggleCallback([this] {
    SendNotification("onHudToggle", qv::Value());
    Log().Trace("Quorvel: HUD toggle from display window, passing to the main program");
  });
  // std::function needs a copyable callable, and a Result is a unique pointer, so it travels
  // inside a shared one.
  auto shared = std::make_shared<Result>(std::move(result));
  NativeLiveWindow* raw = window.get();
  // Stored before Create, so window(id) already finds it if creation leads back into the plug-in;
  // `raw` is needed because the move empties `window`.
  windows_[id] = std::move(window);
  raw->Create({target}, [shared](bool ok, const std::string& message) {
    if (ok) {
      (*shared)->success(true);
    } else {
      (*shared)->error("SHOW_FAILED", message);
    }
  });
}

void NativeLiveWindowPlugin::CloseForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  if (auto it = windows_.find(id); it != windows_.end()) CloseWindow(it);
  result->success(true);
}

void NativeLiveWindowPlugin::CloseAll(Result result) {
  // The whole video layer stops before the first window closes. CloseWindow erases its entry, so
  // the loop below takes begin() afresh each time instead of advancing an iterator.
  if (video_->shutdown()) Log().Info("PLUGIN", "Video topology torn down during CloseAll");
  while (!windows_.empty()) CloseWindow(windows_.begin());
  result->success(true);
}

void NativeLiveWindowPlugin::SetVolumeForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  const qv::Value* v = Find(args, "volume");
  if (!v) return MissingArg(result, "volume");
  if (!v->isNumber()) return result->error("INVALID_ARGS", "'volume' must be a number");
  video_->setVolumeForDisplay(id, *v->toDouble());
  result->success(true);
}

void NativeLiveWindowPlugin::SetVideoPausedForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  const qv::Value* v = Find(args, "paused");
  if (!v) return MissingArg(result, "paused");
  if (!v->isBool()) return result->error("INVALID_ARGS", "'paused' must be a boolean");
  video_->setVideoPausedForDisplay(id, v->asBool());
  result->success(true);
}

void NativeLiveWindowPlugin::SetVideoPausedAll(Args args, Result result) {
  if (!RequireMap(args, result)) return;
  const qv::Value* v = Find(args, "paused");
  if (!v) return MissingArg(result, "paused");
  if (!v->isBool()) return result->error("INVALID_ARGS", "'paused' must be a boolean");
  video_->setVideoPausedAll(v->asBool());
  result->success(true);
}

void NativeLiveWindowPlugin::GetPositionForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  result->success(qv::Value(static_cast<int64_t>(video_->getPositionForDisplay(id))));
}

void NativeLiveWindowPlugin::GetPlayedForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  const std::optional<VideoPlayed> played = video_->getPlayedForDisplay(id);
  // A null value tells the caller there is no figure for this display, which zeros could not.
  if (!played) return result->success(qv::Value());
  qv::ValueMap m;
  m["playedMs"] = qv::Value(played->playedMs);
  m["passes"] = qv::Value(played->passes);
  m["drawableMs"] = qv::Value(played->drawableMs);
  result->success(qv::Value(std::move(m)));
}

void NativeLiveWindowPlugin::SeekToForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  const qv::Value* v = Find(args, "positionMs");
  if (!v) return MissingArg(result, "positionMs");
  // With "dueInMs", as for seekToAll: the position on screen that long after this call (local
  // sync's corrections), answered once the display's seek has landed.
  if (const qv::Value* due = Find(args, "dueInMs")) {
    const uint32_t requestId = Park(std::move(result));
    video_->seekToForDisplayHeld(id, ReadInteger(v), ReadInteger(due), SingleCompletion(requestId));
    return;
  }
  video_->seekToForDisplay(id, ReadInteger(v));
  result->success(true);
}

void NativeLiveWindowPlugin::NudgeAll(Args args, Result result) {
  if (!RequireMap(args, result)) return;
  const qv::Value* gain = Find(args, "gainMs");
  if (!gain) return MissingArg(result, "gainMs");
  const qv::Value* over = Find(args, "overMs");
  if (!over) return MissingArg(result, "overMs");
  // Answered true once the nudge is over (the caller judges the picture from then on), false at
  // once when no video plays.
  const uint32_t requestId = Park(std::move(result));
  // The call is parked first because the completion needs its number. On refusal it is taken back
  // and answered false; should the completion have answered already, Unpark returns null and no
  // second answer is sent.
  if (video_->nudgeAll(ReadInteger(gain), ReadInteger(over), SingleCompletion(requestId))) return;
  if (Result parked = Unpark(requestId)) parked->success(false);
}

void NativeLiveWindowPlugin::SeekToAll(Args args, Result result) {
  if (!RequireMap(args, result)) return;
  const qv::Value* v = Find(args, "positionMs");
  if (!v) return MissingArg(result, "positionMs");
  // With "dueInMs" the position must be on screen that long after this call (the network sync's
  // corrections), and the answer comes once the seek has landed: the caller tells a seek still
  // under way from a decoder that stopped. Without it, a plain seek, answered at once.
  if (const qv::Value* due = Find(args, "dueInMs")) {
    const uint32_t requestId = Park(std::move(result));
    video_->seekToAllHeld(ReadInteger(v), ReadInteger(due), SingleCompletion(requestId));
    return;
  }
  video_->seekToAll(ReadInteger(v));
  result->success(true);
}

void NativeLiveWindowPlugin::SetCropRectForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  const qv::Value* l = Find(args, "left");
  const qv::Value* t = Find(args, "top");
  const qv::Value* w = Find(args, "width");
  const qv::Value* h = Find(args, "height");
  const qv::Value* cw = Find(args, "canvasWidth");
  const qv::Value* ch = Find(args, "canvasHeight");
  if (!l || !t || !w || !h || !cw || !ch) return result->error("INVALID_ARGS", "Missing crop rect arguments");
  // The rectangle may be given in integers or doubles, but the canvas size must be integers,
  // because ReadInteger would turn a double into 0.
  if (!l->isNumber() || !t->isNumber() || !w->isNumber() || !h->isNumber() || !cw->isInt() || !ch->isInt()) {
    return result->error("INVALID_ARGS", "Invalid crop rect arguments");
  }
  // Well-formed arguments for a display without a window are still answered true, in line with the
  // other crop and stop operations.
  if (NativeLiveWindow* win = window(id)) {
    win->SetCropRect(static_cast<float>(*l->toDouble()), static_cast<float>(*t->toDouble()),
                     static_cast<float>(*w->toDouble()), static_cast<float>(*h->toDouble()),
                     static_cast<int32_t>(ReadInteger(cw)), static_cast<int32_t>(ReadInteger(ch)));
  }
  result->success(true);
}

void NativeLiveWindowPlugin::LoadImageForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  NativeLiveWindow* w = window(id);
  // Checked before the path, so a call for a hidden window fails without counting as a content
  // change or disturbing a read under way.
  if (!w || !w->shown()) return result->error("NOT_SHOWING", "Window for display is not showing");
  std::string path;
  if (!RequireString(args, "path", path, result)) return;
  const int32_t fit = ReadInt32Or(Find(args, "fitMode"), 0);
  // Counted even when the cache answers, so that an earlier, slower read for this display cannot
  // replace the picture shown now.
  const uint64_t change = ContentChanged(id);
  // The path alone is the cache key. An animation needs at least two frames to count; otherwise
  // the still cache is consulted.
  const bool animationCached =
      path == cached_animation_.path && cached_animation_.frames && cached_animation_.frames->size() >= 2;
  const bool imageCached = path == cached_image_.path && !cached_image_.pixels.empty();
  if (animationCached || imageCached) {
    // A still is no animation: the animation cache is let go of, as a read of the still would.
    if (!animationCached) cached_animation_ = DecodedAnimation{};
    return ShowImage(id, fit, animationCached, std::move(result));
  }
  // The file is read and decoded on a thread of its own: on a network share that stops answering
  // the read lasts as long as the stall, and the GUI thread (which every window of the program
  // shares) must go on. The call is answered once the picture is shown.
  const uint32_t requestId = Park(std::move(result));
  auto decoded = std::make_shared<PendingDecode>();
  // The thread is detached and may outlive the plug-in, so it works on copies and on `decoded`
  // alone. `this` is captured only to be passed on to the posted closure, and the mailbox is
  // copied because reading mailbox_ through `this` could come too late.
  std::thread([this, mailbox = mailbox_, decoded, path, id, fit, change, requestId] {
    decoded->animated = DecodeAnimatedGifFile(path, decoded->animation);
    // A file is tried as an animation first and as a still only when that fails.
    if (!decoded->animated) decoded->still = DecodeStaticImageFile(path, decoded->image);
    // Runs only while the plug-in lives.
    mailbox->PostFn(
        [this, decoded, id, fit, change, requestId] { FinishImageLoad(*decoded, id, fit, change, requestId); });
  }).detach();
}

void NativeLiveWindowPlugin::FinishImageLoad(PendingDecode& decoded, const std::string& id, int32_t fit,
                                             uint64_t change, uint32_t requestId) {
  // Counts decode attempts: 1 when the animation decode succeeded, 2 when the still decode had to
  // follow, whether or not that one succeeded.
  decode_count_ += decoded.animated ? 1 : 2;
  if (decoded.animated) {
    cached_animation_ = std::move(decoded.animation);
  } else {
    // A failed decode drops the cached animation but keeps the last good still. The caches are
    // updated before the checks below, so even a superseded image is ready for the next request of
    // its path.
    cached_animation_ = DecodedAnimation{};
    if (decoded.still) cached_image_ = std::move(decoded.image);
  }
  Result result = Unpark(requestId);
  if (!result) return;
  // If the load counted 4 and a closeForDisplay then made it 5, the numbers differ and the picture
  // is not shown. This is tested before the decode outcome, so a superseded call reports that even
  // if its file was unreadable.
  if (content_changes_[id] != change)
    return result->error("SUPERSEDED", "The display was given other content while the image was read");
  if (!decoded.animated && !decoded.still) return result->error("DECODE_FAILED", "Failed to decode image");
  ShowImage(id, fit, decoded.animated, std::move(result));
}

void NativeLiveWindowPlugin::ShowImage(const std::string& id, int32_t fit, bool animated, Result result) {
  NativeLiveWindow* w = window(id);
  // Tested again because, on the decode path, the window was last looked at before the file was
  // read.
  if (!w || !w->shown()) return result->error("NOT_SHOWING", "Window for display is not showing");
  bool loaded = false;
  if (animated) {
    const DecodedAnimation& a = cached_animation_;
    const auto width = static_cast<int32_t>(a.width);
    const auto height = static_cast<int32_t>(a.height);
    // An animation the window refuses shows its first frame as a still.
    loaded = w->LoadAnimatedImage(a.frames, a.delays_ms, width, height, fit) ||
             (a.frames && !a.frames->empty() && w->LoadImageFromPixels(a.frames->front(), width, height, fit));
  } else {
    loaded = w->LoadImageFromPixels(cached_image_.pixels, static_cast<int32_t>(cached_image_.width),
                                    static_cast<int32_t>(cached_image_.height), fit);
  }
  if (!loaded) return result->error("LOAD_FAILED", "Failed to load image");
  // prepareWindowForVideo stops the window's render loop, so content loaded after a video needs it
  // running again.
  w->RestartRenderLoop();
  result->success(true);
}

// A display's first change creates its entry at 0 and returns 1. Entries stay when a window
// closes, so a number handed to an old read is not given out again.
uint64_t NativeLiveWindowPlugin::ContentChanged(const std::string& displayId) { return ++content_changes_[displayId]; }

void NativeLiveWindowPlugin::LoadWebpageForDisplay(Args args, Result result) {
  std::string id;
  if (!RequireMap(args, result) || !RequireString(args, "displayId", id, result)) return;
  NativeLiveWindow* w = window(id);
  // Unlike an image, a webpage needs only an existing window, not one that is shown.
  if (!w) return result->error("NOT_FOUND", "No window for display: " + id);
  std::string url;
  if (!RequireString(args, "url", url, result)) return;
  const qv::Value* local = Find(args, "isLocalFile");
  const bool isLocal = local && local->isBool() && local->asBool();
  if (!w->LoadWebpage(url, isLocal)) return result->error("LOAD_FAILED", "Failed to load webpage");
  w->RestartRenderLoop();
  result->success(true);
}

void NativeLiveWindowPlugin::FadeForDisplay(Args args, Result result, bool toBlack) {
  std::string id;
  int32_t duration = 500;
  if (const qv::Value* v = Find(args, "displayId"); v && v->isString()) id = v->asString();
  duration = ReadInt32Or(Find(args, "durationMs"), 500);
  // There is no RequireMap here: without a map both lookups yield nothing, and the empty id is
  // reported by this check, as is a displayId that is not a string. These errors use lower-case
  // codes, unlike those of the other handlers.
  if (id.empty()) return result->error("invalid_args", "displayId is required");
  NativeLiveWindow* w = window(id);
  if (!w) return result->error("not_found", "No window found for display: " + id);
  const uint32_t requestId = Park(std::move(result));
  auto done = SingleCompletion(requestId);
  toBlack ? w->FadeToBlack(duration, std::move(done)) : w->FadeFromBlack(duration, std::move(done));
}

void NativeLiveWindowPlugin::FadeAll(Args args, Result result, bool toBlack) {
  const int32_t duration = ReadInt32Or(Find(args, "durationMs"), 500);
  // With no windows no completion would ever run and the call would stay parked, so it is answered
  // now.
  if (windows_.empty()) return result->success(true);
  const uint32_t requestId = Park(std::move(result));
  auto done = CountedCompletion(requestId, static_cast<int32_t>(windows_.size()));
  // A window may close itself from a completion's caller chain; walk a snapshot of the windows.
  std::vector<NativeLiveWindow*> targets;
  for (auto& [id, w] : windows_) targets.push_back(w.get());
  for (NativeLiveWindow* w : targets) toBlack ? w->FadeToBlack(duration, done) : w->FadeFromBlack(duration, done);
}

void NativeLiveWindowPlugin::SetVideoOpacity(Args args, Result result) {
  if (!RequireMap(args, result)) return;
  const qv::Value* v = Find(args, "opacity");
  if (!v) return MissingArg(result, "opacity");
  if (!v->isNumber()) return result->error("INVALID_ARGS", "'opacity' must be a number");
  const float opacity = static_cast<float>(*v->toDouble());
  const int64_t duration = ReadInteger(Find(args, "durationMs"));
  // Without an active topology or a positive duration there is no transition to wait for, so the
  // value is set and the call answered at once. A missing durationMs reads as 0 and takes this
  // path; 250 with a topology is parked until the layer reports the end.
  if (!video_->topologyActive() || duration <= 0) {
    video_->setVideoOpacity(opacity, duration, [] {});
    return result->success(true);
  }
  const uint32_t requestId = Park(std::move(result));
  video_->setVideoOpacity(opacity, duration, SingleCompletion(requestId));
}

void NativeLiveWindowPlugin::SetVideoTopology(Args args, Result result) {
  if (!RequireMap(args, result)) return;
  // Not parked by number, because the layer supplies a full response, success or error, where a
  // parked call could only be answered true. If the plug-in goes first, the mailbox discards the
  // closure and the response with it.
  auto shared = std::make_shared<Result>(std::move(result));
  auto mailbox = mailbox_;
  video_->setVideoTopology(*args, [shared, mailbox](qv::MethodResponse response) {
    // The layer may answer from its own thread: answers leave on the GUI thread.
    mailbox->PostFn([shared, response = std::move(response)]() mutable { (*shared)->respond(std::move(response)); });
  });
}

void NativeLiveWindowPlugin::PrepareVideoDecoders(Args args, Result result) {
  if (!RequireMap(args, result)) return;
  auto shared = std::make_shared<Result>(std::move(result));
  auto mailbox = mailbox_;
  video_->prepareVideoDecoders(*args, [shared, mailbox](qv::MethodResponse response) {
    mailbox->PostFn([shared, response = std::move(response)]() mutable { (*shared)->respond(std::move(response)); });
  });
}

// ---- the video layer's view of the windows ----

std::vector<std::string> NativeLiveWindowPlugin::windowDisplayIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  return ids;
}

bool NativeLiveWindowPlugin::prepareWindowForVideo(const std::string& displayId, VideoDisplayGeometry* geometry) {
  NativeLiveWindow* w = window(displayId);
  if (!w || !w->shown()) return false;
  // Counts as new content, so an image still being read for this display will not be drawn over
  // the video.
  ContentChanged(displayId);
  w->StopImage();
  w->StopWebpage();
  w->StopRenderLoop();
  w->ClearToBlack();
  // `geometry` may be null and is left as the caller set it when the window has no displays; true
  // is returned in both cases.
  if (geometry && !w->displays().empty()) {
    const auto& d = w->displays().front();
    *geometry = VideoDisplayGeometry{d.width, d.height, d.is_primary};
  }
  return true;
}

void NativeLiveWindowPlugin::releaseWindowFromVideo(const std::string& displayId) {
  NativeLiveWindow* w = window(displayId);
  if (!w) return;
  const LiveContentType c = w->content_type();
  // An image or webpage may have taken the window over from the video and needs the render loop it
  // restarted, so the loop stops only for other content.
  if (c != LiveContentType::Image && c != LiveContentType::Webpage) w->StopRenderLoop();
}

void NativeLiveWindowPlugin::attachVideo(const std::string& displayId, std::shared_ptr<VideoFrameSource> source) {
  // When the window is gone the source is simply let go of, with no report to the video layer.
  if (NativeLiveWindow* w = window(displayId)) w->AttachVideo(std::move(source));
}

}  // namespace native_live_window
