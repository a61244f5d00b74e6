/*
 * Turns typed requests about the output windows into method-channel calls and reduces each answer
 * to a bool, an optional or an error text. Outgoing calls all pass through invokeWithFailure, most
 * of them by way of invokeBool, so a failed call is logged and reaches the caller as a plain
 * return value. Calls arriving from the host become broadcast events and are then acknowledged.
 * Loading an image or a page, setting a topology and stopping a page drop the refresh timer of the
 * display concerned before the call goes out, and a timer also ends itself when a reload fails.
 */
#include "app/core/services/native_live_window_service.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"

namespace quorvel {

using qv::Value;
using qv::ValueMap;

namespace {
// Built outside the coroutines: g++ 12 miscompiles braced map initialisers inside them.
Value one(const char* key, Value v) {
  ValueMap m;
  m[std::string(key)] = std::move(v);
  return Value(std::move(m));
}
}  // namespace

NativeLiveWindowService::NativeLiveWindowService(qv::BinaryMessenger& messenger, qv::Clock& clock)
    : channel_(messenger, kLiveWindowChannel), clock_(clock) {
  // The handler keeps a raw this, so the object must stay at the same address for as long as calls
  // can arrive.
  channel_.setMethodCallHandler(
      [this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) { handleCall(c, std::move(r)); });
}

// Built on first use from the engine current at that moment, which must exist because the pointer
// is dereferenced. The object is never deleted, so no destructor runs for it at process exit.
NativeLiveWindowService& NativeLiveWindowService::instance() {
  static auto* s = new NativeLiveWindowService(qv::Engine::current()->appMessenger(), qv::Clock::instance());
  return *s;
}

// Listeners are told before the host gets its answer. A method that matches no branch is also
// answered with success, so the reply does not tell the host whether the call had any effect.
void NativeLiveWindowService::handleCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
  if (call.method == "onExitRequested") {
    exitRequests_.add(0);
  } else if (call.method == "onIntervalControl") {
    const Value* action = call.arg("action");
    // A missing action, or one that is not a string, counts as "next".
    intervalControl_.add(action && action->isString() ? action->asString() : std::string("next"));
  } else if (call.method == "onHudToggle") {
    hudToggle_.add(0);
  }
  result->success();
}

// The first half of the pair is set exactly when the call succeeded, even if the value inside is
// null; the second half is then empty. On failure it is the other way round. `message` is a bare
// pointer read after the suspension, so it has to outlive the call; the callers here pass string
// literals.
QCoro::Task<std::pair<std::optional<Value>, std::string>> NativeLiveWindowService::invokeWithFailure(
    std::string method, Value args, const char* message) {
  // `method` is passed without a move because the failure text below still needs it.
  qv::MethodResponse r = co_await channel_.call(method, std::move(args));
  if (r.kind == qv::MethodResponse::Kind::Success)
    co_return std::make_pair(std::optional<Value>(r.value), std::string());
  // Gives for example "no handler for blankAll", or the error's code and message joined by a
  // colon.
  const std::string why = r.kind == qv::MethodResponse::Kind::NotImplemented ? "no handler for " + method
                                                                             : r.error.code + ": " + r.error.message;
  qv::Log::console(std::string(message) + why);
  co_return std::make_pair(std::optional<Value>(), why);
}

// The failure text can be dropped here because invokeWithFailure has already printed it.
QCoro::Task<std::optional<Value>> NativeLiveWindowService::invoke(std::string method, Value args, const char* message) {
  auto answer = co_await invokeWithFailure(std::move(method), std::move(args), message);
  co_return answer.first;
}

// A failed call is false whatever `nullAnswer` says, and a bool answer is passed on as it is.
// `nullAnswer` decides for every other successful answer, not just null: an empty success gives
// true for setVideoOpacity but false for showForDisplay.
QCoro::Task<bool> NativeLiveWindowService::invokeBool(std::string method, Value args, bool nullAnswer,
                                                      const char* message) {
  auto v = co_await invoke(std::move(method), std::move(args), message);
  if (!v) co_return false;
  if (v->isBool()) co_return v->asBool();
  co_return nullAnswer;
}

// Does nothing when the display has no timer, so callers need not check first.
void NativeLiveWindowService::cancelRefresh(const std::string& displayId) {
  auto it = refreshTimers_.find(displayId);
  if (it == refreshTimers_.end()) return;
  it->second->cancel();
  refreshTimers_.erase(it);
}

QCoro::Task<bool> NativeLiveWindowService::initializeLogger(std::string logDirectory) {
  co_return co_await invokeBool("initializeLogger", one("logDirectory", Value(logDirectory)), false,
                                "NativeLiveWindowService: Error initializing native logger: ");
}

QCoro::Task<bool> NativeLiveWindowService::showForDisplay(DisplayInfo d) {
  ValueMap m;
  m["displayId"] = Value(d.id);
  m["name"] = Value(d.name);
  m["x"] = Value(static_cast<int64_t>(d.bounds.left));
  m["y"] = Value(static_cast<int64_t>(d.bounds.top));
  m["width"] = Value(static_cast<int64_t>(d.bounds.width()));
  m["height"] = Value(static_cast<int64_t>(d.bounds.height()));
  m["isPrimary"] = Value(d.isPrimary);
  co_return co_await invokeBool("showForDisplay", Value(std::move(m)), false,
                                "NativeLiveWindowService: Error showing window for display: ");
}

// The timers are stopped before the call is sent and stay stopped even if closing fails.
QCoro::Task<bool> NativeLiveWindowService::closeAll() {
  for (auto& [id, t] : refreshTimers_) t->cancel();
  refreshTimers_.clear();
  co_return co_await invokeBool("closeAll", Value(), true, "NativeLiveWindowService: Error closing all windows: ");
}

QCoro::Task<bool> NativeLiveWindowService::setVideoTopology(qv::ValueList decoders, qv::ValueList assignments) {
  // Only displays named in the new assignments lose their page refresh; entries without a string
  // displayId are skipped. The loop has to run before `assignments` is moved into the map below.
  for (const auto& a : assignments)
    if (const Value* id = a.find("displayId"); id && id->isString()) cancelRefresh(id->asString());
  ValueMap m;
  m["decoders"] = Value(std::move(decoders));
  m["assignments"] = Value(std::move(assignments));
  co_return co_await invokeBool("setVideoTopology", Value(std::move(m)), false,
                                "NativeLiveWindowService: Error setting video topology: ");
}

QCoro::Task<bool> NativeLiveWindowService::prepareVideoDecoders(qv::ValueList decoders) {
  ValueMap m;
  m["decoders"] = Value(std::move(decoders));
  co_return co_await invokeBool("prepareVideoDecoders", Value(std::move(m)), false,
                                "NativeLiveWindowService: Error preparing video decoders: ");
}

QCoro::Task<bool> NativeLiveWindowService::setVideoOpacity(double opacity, int64_t durationMs) {
  ValueMap m;
  m["opacity"] = Value(opacity);
  m["durationMs"] = Value(durationMs);
  co_return co_await invokeBool("setVideoOpacity", Value(std::move(m)), true,
                                "NativeLiveWindowService: Error setting video opacity: ");
}

QCoro::Task<bool> NativeLiveWindowService::setVolumeForDisplay(std::string displayId, double volume) {
  ValueMap m;
  m["displayId"] = Value(displayId);
  // Keeps the volume within 0 to 1: 1.4 is sent as 1.0 and -0.2 as 0.0.
  m["volume"] = Value(std::clamp(volume, 0.0, 1.0));
  co_return co_await invokeBool("setVolumeForDisplay", Value(std::move(m)), true,
                                "NativeLiveWindowService: Error setting volume for display: ");
}

QCoro::Task<std::optional<int64_t>> NativeLiveWindowService::getPositionForDisplay(std::string displayId) {
  auto v = co_await invoke("getPositionForDisplay", one("displayId", Value(displayId)),
                           "NativeLiveWindowService: Error getting position for display: ");
  if (!v) co_return std::nullopt;
  // The conversion gives an optional as well, so nullopt means either a failed call or an answer
  // that is no integer.
  co_return v->toInt64();
}

QCoro::Task<std::optional<VideoPlayed>> NativeLiveWindowService::getPlayedForDisplay(std::string displayId) {
  auto v = co_await invoke("getPlayedForDisplay", one("displayId", Value(displayId)),
                           "NativeLiveWindowService: Error getting what was played for display: ");
  // playedMs and passes are both required and must convert to integers, otherwise there is no
  // result at all. drawableMs may be absent: an answer with playedMs 5000 and passes 2 alone gives
  // {5000, 2, nullopt}.
  if (!v || !v->isMap()) co_return std::nullopt;
  const Value* played = v->find("playedMs");
  const Value* passes = v->find("passes");
  if (!played || !passes) co_return std::nullopt;
  const std::optional<int64_t> ms = played->toInt64();
  const std::optional<int64_t> n = passes->toInt64();
  if (!ms || !n) co_return std::nullopt;
  VideoPlayed out{*ms, *n, std::nullopt};
  if (const Value* drawable = v->find("drawableMs")) out.drawableMs = drawable->toInt64();
  co_return out;
}

QCoro::Task<bool> NativeLiveWindowService::seekToForDisplay(std::string displayId, int64_t positionMs,
                                                            std::optional<int64_t> dueInMs) {
  ValueMap m;
  m["displayId"] = Value(displayId);
  m["positionMs"] = Value(positionMs);
  // Without a due time the key is left out rather than sent as null, so a due time of 0 still
  // differs from none.
  if (dueInMs) m["dueInMs"] = Value(*dueInMs);
  co_return co_await invokeBool("seekToForDisplay", Value(std::move(m)), true,
                                "NativeLiveWindowService: Error seeking for display: ");
}

QCoro::Task<bool> NativeLiveWindowService::seekToAll(int64_t positionMs, std::optional<int64_t> dueInMs) {
  ValueMap m;
  m["positionMs"] = Value(positionMs);
  if (dueInMs) m["dueInMs"] = Value(*dueInMs);
  co_return co_await invokeBool("seekToAll", Value(std::move(m)), true, "NativeLiveWindowService: Error seeking all: ");
}

QCoro::Task<bool> NativeLiveWindowService::nudgeAll(int64_t gainMs, int64_t overMs) {
  ValueMap m;
  m["gainMs"] = Value(gainMs);
  m["overMs"] = Value(overMs);
  co_return co_await invokeBool("nudgeAll", Value(std::move(m)), false, "NativeLiveWindowService: Error nudging all: ");
}

QCoro::Task<bool> NativeLiveWindowService::setVideoPausedAll(bool paused) {
  co_return co_await invokeBool("setVideoPausedAll", one("paused", Value(paused)), true,
                                "NativeLiveWindowService: Error setting paused all: ");
}

QCoro::Task<bool> NativeLiveWindowService::setCropRectForDisplay(std::string displayId, double left, double top,
                                                                 double width, double height, int64_t canvasWidth,
                                                                 int64_t canvasHeight) {
  ValueMap m;
  m["displayId"] = Value(displayId);
  m["left"] = Value(left);
  m["top"] = Value(top);
  m["width"] = Value(width);
  m["height"] = Value(height);
  m["canvasWidth"] = Value(canvasWidth);
  m["canvasHeight"] = Value(canvasHeight);
  co_return co_await invokeBool("setCropRectForDisplay", Value(std::move(m)), true,
                                "NativeLiveWindowService: Error setting crop rect for display: ");
}

QCoro::Task<bool> NativeLiveWindowService::clearCropRectForDisplay(std::string displayId) {
  co_return co_await invokeBool("clearCropRectForDisplay", one("displayId", Value(displayId)), true,
                                "NativeLiveWindowService: Error clearing crop rect for display: ");
}

QCoro::Task<bool> NativeLiveWindowService::loadImageForDisplay(std::string displayId, std::string path,
                                                               int64_t fitMode) {
  const auto failure = co_await tryLoadImageForDisplay(std::move(displayId), std::move(path), fitMode);
  co_return !failure.has_value();
}

// Three outcomes: a failed call gives its error text, an answer of true gives nullopt, and any
// other answer, including false and null, gives a text that quotes it.
QCoro::Task<std::optional<std::string>> NativeLiveWindowService::tryLoadImageForDisplay(std::string displayId,
                                                                                        std::string path,
                                                                                        int64_t fitMode) {
  cancelRefresh(displayId);
  ValueMap m;
  m["displayId"] = Value(displayId);
  m["path"] = Value(path);
  m["fitMode"] = Value(fitMode);
  auto answer = co_await invokeWithFailure("loadImageForDisplay", Value(std::move(m)),
                                           "NativeLiveWindowService: Error loading image for display: ");
  if (!answer.first) co_return answer.second;
  if (answer.first->isBool() && answer.first->asBool()) co_return std::nullopt;
  co_return "the output answered " + answer.first->debugString();
}

QCoro::Task<bool> NativeLiveWindowService::stopImageForDisplay(std::string displayId) {
  co_return co_await invokeBool("stopImageForDisplay", one("displayId", Value(displayId)), true,
                                "NativeLiveWindowService: Error stopping image for display: ");
}

QCoro::Task<bool> NativeLiveWindowService::loadWebpageForDisplay(std::string displayId, std::string url,
                                                                 bool isLocalFile,
                                                                 std::optional<std::chrono::milliseconds> refresh) {
  cancelRefresh(displayId);
  ValueMap m;
  m["displayId"] = Value(displayId);
  m["url"] = Value(url);
  m["isLocalFile"] = Value(isLocalFile);
  const bool ok = co_await invokeBool("loadWebpageForDisplay", Value(std::move(m)), false,
                                      "NativeLiveWindowService: Error loading webpage for display: ");
  // A timer is set only after a successful load and for an interval above zero. After a failed
  // load the display has no refresh, since the previous page's timer was dropped above.
  if (ok && refresh && refresh->count() > 0) {
    auto timer = std::make_shared<qv::Timer>();
    // The timer holds its callback, so a shared pointer captured there would keep the timer alive
    // through itself. The empty timer is created first so that this weak pointer exists before the
    // callback is built.
    std::weak_ptr<qv::Timer> weak = timer;
    *timer = clock_.periodic(refresh->count(), [this, displayId, weak]() {
      // The state is passed as parameters because a coroutine copies those into its frame.
      // Captures would live in the temporary lambda object, which is gone while the reload is
      // still pending.
      [](NativeLiveWindowService* self, std::string id, std::weak_ptr<qv::Timer> w) -> QCoro::Task<void> {
        const bool reloaded = co_await self->reloadWebpageForDisplay(id);
        auto mine = w.lock();
        // The lock fails when the timer was dropped during the reload, in which case there is
        // nothing left to end.
        if (reloaded || !mine) co_return;
        auto it = self->refreshTimers_.find(id);
        // Another load may have stored a new timer under this display during the wait, so the
        // entry is removed only if it is still this one. `mine` keeps the timer alive through
        // cancel and erase.
        if (it != self->refreshTimers_.end() && it->second == mine) {
          mine->cancel();
          self->refreshTimers_.erase(it);
        }
      }(this, displayId, weak);
    });
    refreshTimers_[displayId] = timer;
  }
  co_return ok;
}

// An answer that is no bool counts as a failure here, and the first failure ends the periodic
// refresh until the page is loaded again with an interval.
QCoro::Task<bool> NativeLiveWindowService::reloadWebpageForDisplay(std::string displayId) {
  co_return co_await invokeBool("reloadWebpageForDisplay", one("displayId", Value(displayId)), false,
                                "NativeLiveWindowService: Error reloading webpage for display: ");
}

QCoro::Task<bool> NativeLiveWindowService::stopWebpageForDisplay(std::string displayId) {
  cancelRefresh(displayId);
  co_return co_await invokeBool("stopWebpageForDisplay", one("displayId", Value(displayId)), true,
                                "NativeLiveWindowService: Error stopping webpage for display: ");
}

QCoro::Task<bool> NativeLiveWindowService::blankAll() {
  co_return co_await invokeBool("blankAll", Value(), true, "NativeLiveWindowService: Error blanking all: ");
}

QCoro::Task<bool> NativeLiveWindowService::unblankAll() {
  co_return co_await invokeBool("unblankAll", Value(), true, "NativeLiveWindowService: Error unblanking all: ");
}

QCoro::Task<bool> NativeLiveWindowService::fadeToBlackAll(int64_t durationMs) {
  co_return co_await invokeBool("fadeToBlackAll", one("durationMs", Value(durationMs)), true,
                                "NativeLiveWindowService: Error fading to black all: ");
}

QCoro::Task<bool> NativeLiveWindowService::fadeFromBlackAll(int64_t durationMs) {
  co_return co_await invokeBool("fadeFromBlackAll", one("durationMs", Value(durationMs)), true,
                                "NativeLiveWindowService: Error fading from black all: ");
}

// Displays are visited in the order of `decoderKeyByDisplay`. If A and B share decoder k with
// volumes 0.3 and 0.8, the result is k → (A, 0.8): the loudest volume, but the first display. A
// decoder whose displays have no volume entry is left out.
InsertionMap<std::string, std::pair<std::string, double>> NativeLiveWindowService::effectiveVolumesByDecoder(
    const InsertionMap<std::string, std::string>& decoderKeyByDisplay,
    const InsertionMap<std::string, double>& volumeByDisplay) {
  std::map<std::string, std::string> representative;
  InsertionMap<std::string, std::pair<std::string, double>> out;
  for (const auto& [display, key] : decoderKeyByDisplay) {
    // emplace keeps the existing entry, so the first display stays the representative. It runs
    // before the volume check, so a display without a volume can still be the one named.
    representative.emplace(key, display);
    const double* v = volumeByDisplay.find(display);
    if (!v) continue;
    const auto* current = out.find(key);
    if (!current || *v > current->second) out.set(key, {representative[key], *v});
  }
  return out;
}

}  // namespace quorvel
