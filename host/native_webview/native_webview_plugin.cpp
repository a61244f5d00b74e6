/*
 * Serves web views over a method channel: each call picks a view by id from one shared map, acts
 * on it and answers through the call's result. A view must be started with initialize first, and
 * calls that use a view refuse one that does not yet report itself initialised. Starting and
 * capturing answer from a completion, the other calls before the handler returns. Disposing
 * removes the map entry, which frees the id for a new initialize.
 */
#include "host/native_webview/native_webview_plugin.h"

#include <QtWidgets/QWidget>
#include <cmath>

#include "host/native_webview/quick_web_view.h"

namespace native_webview {

namespace {

// Missing arguments, a missing id and an id that is not a string all lead to the same "default"
// view, so a caller with a single view need not name it.
std::string IdOf(const qv::ValueMap* args) {
  if (args) {
    auto it = args->find("id");
    if (it != args->end() && it->second.isString()) return it->second.asString();
  }
  return "default";
}

// A 32-bit integer as it is, a double truncated toward zero (0 outside the 32-bit range or NaN),
// anything else 0.
int32_t ReadBound(const qv::Value& v) {
  if (v.isInt32()) return v.asInt32();
  if (v.isDouble()) {
    // Truncating before the range check lets 2147483647.5 through as 2147483647, while 3e9 gives
    // 0. The check must stay ahead of the cast, which is undefined for a value that does not fit.
    const double d = std::trunc(v.asDouble());
    if (!std::isfinite(d) || d < INT32_MIN || d > INT32_MAX) return 0;
    return static_cast<int32_t>(d);
  }
  return 0;
}

}  // namespace

void NativeWebViewPlugin::RegisterWithRegistrar(qv::PluginRegistrar& registrar) {
  // The lambda keeps this pointer and asks for the view at each initialize, not at registration,
  // so the registrar must outlive those calls.
  qv::PluginRegistrar* r = &registrar;
  registrar.addPlugin(std::make_unique<NativeWebViewPlugin>(registrar.messenger(), [r] { return r->view(); }));
}

NativeWebViewPlugin::NativeWebViewPlugin(qv::BinaryMessenger& messenger, ParentProvider parent, WebViewFactory factory)
    : parent_(std::move(parent)),
      factory_(factory ? std::move(factory) : WebViewFactory(&CreateWidgetWebView)),
      channel_(messenger, "quorvel/native_webview") {
  channel_.setMethodCallHandler(
      [this](const qv::MethodCall& call, Result result) { HandleMethodCall(call, std::move(result)); });
}

// The handler captures this, so it is taken off the channel before the views go.
NativeWebViewPlugin::~NativeWebViewPlugin() {
  channel_.setMethodCallHandler({});
  webviews_.clear();
}

NativeWebView* NativeWebViewPlugin::GetWebView(const std::string& id) const {
  auto it = webviews_.find(id);
  return it == webviews_.end() ? nullptr : it->second.view.get();
}

// On failure this has already answered the result, so a caller that gets null must return without
// answering again. A view that exists but is still starting counts as a failure too.
NativeWebView* NativeWebViewPlugin::Usable(const std::string& id, Result& result) {
  NativeWebView* view = GetWebView(id);
  if (!view || !view->initialized()) {
    result->error("NOT_INITIALIZED", "WebView not initialized for id: " + id);
    return nullptr;
  }
  return view;
}

void NativeWebViewPlugin::HandleMethodCall(const qv::MethodCall& call, Result result) {
  const qv::ValueMap* args = call.arguments.isMap() ? &call.arguments.asMap() : nullptr;
  const std::string& m = call.method;
  auto find = [args](const char* key) -> const qv::Value* {
    if (!args) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &it->second;
  };

  if (m == "initialize") {
    QWidget* parent = parent_ ? parent_() : nullptr;
    if (!parent) return result->error("NO_WINDOW", "The engine view has no window handle");
    const std::string id = IdOf(args);
    if (webviews_.count(id)) return result->success(true);
    Entry& entry = webviews_[id];
    entry.view = factory_(parent);
    // Held weakly and taken before the start, so the completion can tell whether its own entry
    // still exists, even when the id has been disposed and used again.
    std::weak_ptr<int> token = entry.token;
    auto shared = std::make_shared<Result>(std::move(result));
    if (!entry.view) {
      webviews_.erase(id);
      return (*shared)->error("INIT_FAILED", "Failed to create WebView2 controller");
    }
    // The completion may run before Initialize returns and may erase the entry, so nothing after
    // this call may touch entry or view. Resetting the shared result makes a second completion do
    // nothing.
    entry.view->Initialize([this, shared, id, token](bool ok, const std::string& message) {
      if (!*shared) return;
      if (ok) {
        (*shared)->success(true);
      } else {
        // Only the entry this initialisation belongs to is removed, never a newer one.
        if (!token.expired()) webviews_.erase(id);
        (*shared)->error("INIT_FAILED", message);
      }
      shared->reset();
    });
    return;
  }
  if (m == "navigate" || m == "navigateToFile") {
    const bool file = m == "navigateToFile";
    const char* key = file ? "path" : "url";
    if (!args) return result->error("INVALID_ARGS", "Arguments required");
    NativeWebView* view = Usable(IdOf(args), result);
    if (!view) return;
    const qv::Value* v = find(key);
    if (!v) return result->error("INVALID_ARGS", std::string(key) + " argument required");
    if (!v->isString()) return result->error("INVALID_ARGS", std::string(key) + " must be a string");
    // A local page may ask for the network clock offset ("clockOffsetMs", an integer); every
    // other navigation leaves the page without one.
    const qv::Value* offset = file ? find("clockOffsetMs") : nullptr;
    // Set before navigating, because the offset only reaches documents created afterwards. It is
    // set on every navigation, so an offset from an earlier local page does not carry over to the
    // next one.
    view->SetClockOffset(offset ? offset->toInt64() : std::nullopt);
    file ? view->NavigateToFile(v->asString()) : view->Navigate(v->asString());
    return result->success(true);
  }
  if (m == "reload") {
    NativeWebView* view = Usable(IdOf(args), result);
    if (!view) return;
    view->Reload();
    return result->success(true);
  }
  if (m == "setBounds") {
    if (!args) return result->error("INVALID_ARGS", "Arguments required");
    NativeWebView* view = Usable(IdOf(args), result);
    if (!view) return;
    const qv::Value *x = find("x"), *y = find("y"), *w = find("width"), *h = find("height");
    if (!x || !y || !w || !h) return result->error("INVALID_ARGS", "x, y, width, height arguments required");
    view->SetBounds(ReadBound(*x), ReadBound(*y), ReadBound(*w), ReadBound(*h));
    return result->success(true);
  }
  if (m == "setVisible") {
    if (!args) return result->error("INVALID_ARGS", "Arguments required");
    NativeWebView* view = Usable(IdOf(args), result);
    if (!view) return;
    const qv::Value* v = find("visible");
    if (!v) return result->error("INVALID_ARGS", "visible argument required");
    if (!v->isBool()) return result->error("INVALID_ARGS", "visible must be a boolean");
    view->SetVisible(v->asBool());
    return result->success(true);
  }
  if (m == "setZoom") {
    if (!args) return result->error("INVALID_ARGS", "Arguments required");
    NativeWebView* view = Usable(IdOf(args), result);
    if (!view) return;
    const qv::Value* v = find("zoom");
    if (!v) return result->error("INVALID_ARGS", "zoom argument required");
    // An integer 2 becomes 2.0; a value that is neither a double nor a 32-bit integer leaves the
    // zoom at 1.0 instead of giving an error.
    double zoom = 1.0;
    if (v->isDouble()) zoom = v->asDouble();
    if (v->isInt32()) zoom = v->asInt32();
    view->SetZoom(zoom);
    return result->success(true);
  }
  if (m == "captureScreenshot") {
    NativeWebView* view = Usable(IdOf(args), result);
    if (!view) return;
    auto shared = std::make_shared<Result>(std::move(result));
    view->CaptureScreenshot([shared](bool ok, std::vector<uint8_t> png) {
      if (!*shared) return;
      // A capture that reports success but brings no bytes is answered as a failure, so a
      // successful answer always carries image data.
      if (ok && !png.empty()) {
        (*shared)->success(qv::Value(qv::Bytes(std::move(png))));
      } else {
        (*shared)->error("CAPTURE_FAILED", "Failed to capture screenshot");
      }
      shared->reset();
    });
    return;
  }
  if (m == "dispose") {
    // Erasing an unknown id does nothing, so disposing twice still succeeds.
    webviews_.erase(IdOf(args));
    return result->success(true);
  }
  if (m == "disposeAll") {
    webviews_.clear();
    return result->success(true);
  }
  result->notImplemented();
}

}  // namespace native_webview
