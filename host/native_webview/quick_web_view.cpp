/*
 * Implements the web view interface twice over Qt WebEngine: as a QML item in a Qt Quick scene and
 * as a QWebEngineView child of a widget. Initialize has to come first: it builds the toolkit
 * object, installs the scripts that run in its documents, and wires the page's signals through a
 * WebViewRelay into the Notify calls of the base class. Navigate tells the relay before it sets
 * the address, so that ready lines of the old document are dropped. Pings are numbered in a
 * PendingPings table, and their answers come back through the relay. Both classes hold the toolkit
 * object by QPointer and check it before use, because its parent may destroy it first.
 */
#include "host/native_webview/quick_web_view.h"

#include <signal.h>

#include <algorithm>
#include <map>

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>

#include "engine/messenger.h"
#include "host/native_webview/web_view_relay.h"

namespace native_webview {

namespace {

// The order of the list is kept when the scripts are inserted. The two lockdown sources become
// quorvel_lockdown_0 and quorvel_lockdown_1.
QList<QWebEngineScript> LockdownScripts() {
  QList<QWebEngineScript> scripts;
  int n = 0;
  for (const char* source : {kBackgroundScript, kLockdownScript}) {
    QWebEngineScript s;
    s.setName(QStringLiteral("quorvel_lockdown_%1").arg(n++));
    s.setSourceCode(QString::fromUtf8(source));
    // Runs before any script of the page itself, so the page cannot act on the untouched document
    // first.
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's own world: a script in an isolated world would have its own JavaScript globals,
    // and changes to them would not be seen by the page.
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(true);
    scripts.append(s);
  }
  // Tells the relay that the document is ready (DOMContentLoaded), unseen by the page's own scripts.
  QWebEngineScript ready;
  ready.setName(QStringLiteral("quorvel_dom_ready"));
  ready.setSourceCode(DomReadyScriptSource());
  ready.setInjectionPoint(QWebEngineScript::DocumentReady);
  ready.setWorldId(QWebEngineScript::ApplicationWorld);
  // Main frame only: an embedded frame that is ready earlier would otherwise be taken for the
  // whole page.
  ready.setRunsOnSubFrames(false);
  scripts.append(ready);
  return scripts;
}

// The name is the key by which both view classes find and remove the script again, so it must
// differ from the names in LockdownScripts.
constexpr const char* kClockOffsetScriptName = "quorvel_clock_offset";

// Runs at document creation, so a new offset reaches documents loaded after the script is
// inserted; a document already open has to be loaded again.
QWebEngineScript ClockOffsetWebScript(int64_t offset_ms) {
  QWebEngineScript s;
  s.setName(QString::fromLatin1(kClockOffsetScriptName));
  s.setSourceCode(QString::fromStdString(ClockOffsetScript(offset_ms)));
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(true);
  return s;
}

// The page layer is declared in QML because the Qt Quick web view has no public C++ API; the
// handlers refuse every context menu and dialog the page asks for.
const char* const kQuickViewQml = R"(
import QtQuick
import QtWebEngine
WebEngineView {
  id: view
  signal pageFinished(bool ok)
  signal pageStarted()
  signal consoleLine(string message)
  signal processFailed(int kind)
  signal pingAnswered(int serial)
  backgroundColor: "black"
  enabled: false
  activeFocusOnPress: false
  settings.showScrollBars: false
  settings.errorPageEnabled: false
  settings.focusOnNavigationEnabled: false
  settings.javascriptCanOpenWindows: false
  onContextMenuRequested: function(request) { request.accepted = true }
  onJavaScriptDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
  onFileDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
  onColorDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
  onAuthenticationDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
  onLoadingChanged: function(info) {
    if (info.status === WebEngineView.LoadStartedStatus) view.pageStarted()
    else if (info.status === WebEngineView.LoadSucceededStatus) view.pageFinished(true)
    else if (info.status === WebEngineView.LoadFailedStatus) view.pageFinished(false)
  }
  onJavaScriptConsoleMessage: function(level, message, lineNumber, sourceID) { view.consoleLine(message) }
  onRenderProcessTerminated: function(status, code) {
    view.processFailed(1)
  }
  function ping(serial) { view.runJavaScript("0", 1, function(result) { view.pingAnswered(serial) }) }
}
)";

// Pings waiting for their answer. A page may answer after its view is gone (a callback dropped at
// the page's destruction may still run): the table goes with the view, and answers find nothing.
class PendingPings {
 public:
  // Returns the number that must travel with the ping and come back with its answer. The first is
  // 1, the next 2, so answers may arrive in any order.
  int Add(std::function<void()> answered) {
    const int serial = ++serial_;
    pending_[serial] = std::move(answered);
    return serial;
  }
  void Answer(int serial) {
    auto it = pending_.find(serial);
    if (it == pending_.end()) return;
    auto answered = std::move(it->second);
    // The entry leaves the table before its callback runs: the callback may add a new ping, and a
    // second answer with the same serial finds nothing.
    pending_.erase(it);
    if (answered) answered();
  }

 private:
  int serial_ = 0;
  std::map<int, std::function<void()>> pending_;
};

// The test matters because kill() gives 0 and negative numbers another meaning: 0 would signal
// this program's own process group. RendererPid returns 0 when there is no view.
void KillProcess(int64_t pid) {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// One engine serves every Quick view. It is a child of the application object and dies with it;
// the QPointer then reads null instead of dangling.
QQmlEngine* SharedQmlEngine() {
  static QPointer<QQmlEngine> engine;
  if (!engine) engine = new QQmlEngine(QCoreApplication::instance());
  return engine;
}

// Drives the item of kQuickViewQml purely by the names of its properties, signals and functions. A
// name changed in the QML text must be changed here too, as the compiler cannot notice a mismatch.
class QuickWebView final : public NativeWebView {
 public:
  QuickWebView(QQuickItem* parent, double z) : parent_(parent), z_(z) {}
  ~QuickWebView() override {
    // Members are destroyed in reverse order, pings_ before relay_. With the callback cleared
    // first, an answer that comes during teardown cannot reach a table that is gone.
    relay_.pinged = nullptr;
    if (item_) {
      // Takes the page out of the scene at once, while the deletion waits for the event loop, so
      // the item is not deleted in the middle of one of its own signals.
      item_->setParentItem(nullptr);
      item_->deleteLater();
    }
  }

  void Initialize(InitCompletion completion) override {
    QQmlComponent component(SharedQmlEngine());
    component.setData(kQuickViewQml, QUrl(QStringLiteral("qrc:/quorvel/LivePage.qml")));
    QObject* obj = component.create();
    auto* item = qobject_cast<QQuickItem*>(obj);
    // A QML error gives a null object, and deleting null is harmless. Failure is answered inside
    // this call, success only later from the event loop, so a caller must be ready for both.
    if (!item || !parent_) {
      delete obj;
      completion(false, "Failed to create WebView2 controller");
      return;
    }
    item_ = item;
    // Keeps the QML garbage collector away from the item; the destructor of this class deletes it.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParentItem(parent_);
    item->setZ(z_);
    item->setVisible(false);
    item->setPosition(QPointF(0, 0));
    item->setSize(parent_->size());
    // The script collection is reached as a plain QObject and called by name. This happens before
    // initialized_ is set, and Navigate refuses until then, so the first document already gets the
    // scripts.
    if (QObject* scripts = item->property("userScripts").value<QObject*>()) {
      for (const QWebEngineScript& s : LockdownScripts()) {
        QMetaObject::invokeMethod(scripts, "insert", Q_ARG(QWebEngineScript, s));
      }
    }
    // Signals declared in QML have no C++ member pointers, hence the string form of connect.
    QObject::connect(item, SIGNAL(pageFinished(bool)), &relay_, SLOT(onFinished(bool)));
    QObject::connect(item, SIGNAL(pageStarted()), &relay_, SLOT(onLoadStarted()));
    QObject::connect(item, SIGNAL(consoleLine(QString)), &relay_, SLOT(onConsoleMessage(QString)));
    QObject::connect(item, SIGNAL(processFailed(int)), &relay_, SLOT(onProcessFailed(int)));
    QObject::connect(item, SIGNAL(pingAnswered(int)), &relay_, SLOT(onPingAnswered(int)));
    // These callbacks hold a bare `this`, which works because relay_ is a member and cannot
    // outlive the view.
    relay_.pinged = [this](int serial) { pings_.Answer(serial); };
    relay_.finished = [this](bool ok) { NotifyNavigationCompleted(ok); };
    relay_.domReady = [this] { NotifyContentLoaded(); };
    relay_.failed = [this](int kind) { NotifyProcessFailed(kind); };
    initialized_ = true;
    // The browser side comes up asynchronously; report readiness from the event loop. The relay
    // dies with this view (the page item outlives it until its deferred deletion), so a view
    // destroyed before then never calls into an owner that is gone.
    QPointer<QQuickItem> guard = item;
    qv::postToEventLoop(
        [guard, completion] {
          if (guard) completion(true, "");
        },
        &relay_);
  }

  void Navigate(const std::string& url) override {
    if (!initialized_ || !item_) return;
    // Must precede the new address. If page A's ready line arrives after page B was asked for, the
    // relay drops it; B's line counts once its load has started.
    relay_.NavigationRequested();
    item_->setProperty("url", QUrl(QString::fromUtf8(url.c_str())));
  }
  // The relay is not told in advance: its state is reset when the load-started signal arrives, and
  // until then the current document still counts as ready.
  void Reload() override {
    if (initialized_ && item_) QMetaObject::invokeMethod(item_, "reload");
  }
  // Replaces by name: whatever was inserted before is removed first, so repeated calls leave a
  // single script. An empty offset only removes.
  void SetClockOffset(std::optional<int64_t> offset_ms) override {
    if (!item_) return;
    QObject* scripts = item_->property("userScripts").value<QObject*>();
    if (!scripts) return;
    QList<QWebEngineScript> found;
    QMetaObject::invokeMethod(scripts, "find", Q_RETURN_ARG(QList<QWebEngineScript>, found),
                              Q_ARG(QString, QString::fromLatin1(kClockOffsetScriptName)));
    for (const QWebEngineScript& old : found) {
      bool removed = false;
      QMetaObject::invokeMethod(scripts, "remove", Q_RETURN_ARG(bool, removed), Q_ARG(QWebEngineScript, old));
    }
    if (offset_ms)
      QMetaObject::invokeMethod(scripts, "insert", Q_ARG(QWebEngineScript, ClockOffsetWebScript(*offset_ms)));
  }
  void SetBounds(int x, int y, int width, int height) override {
    if (!item_) return;
    item_->setPosition(QPointF(x, y));
    item_->setSize(QSizeF(width, height));
  }
  void SetVisible(bool visible) override {
    if (!item_) return;
    // Showing makes the page cover the parent and overrides earlier bounds. In a parent of 1920 by
    // 1080, SetBounds(100, 100, 640, 360) and then SetVisible(true) ends at 0, 0 with 1920 by
    // 1080; other bounds must be set after showing.
    if (visible && parent_) {
      item_->setPosition(QPointF(0, 0));
      item_->setSize(parent_->size());
    }
    item_->setVisible(visible);
  }
  void SetZoom(double factor) override {
    if (item_) item_->setProperty("zoomFactor", factor);
  }
  // A Quick layer offers no capture and answers with failure at once.
  void CaptureScreenshot(CaptureCompletion completion) override { completion(false, {}); }
  void Ping(std::function<void()> answered) override {
    // Without a renderer process there is nothing to wait for, so the ping counts as answered
    // inside this call.
    if (!item_ || RendererPid() <= 0) {
      answered();
      return;
    }
    // The argument is a QVariant because untyped QML function parameters are. The serial goes
    // through the renderer, returns in pingAnswered and is looked up by Answer; until then the
    // entry stays in the table.
    QMetaObject::invokeMethod(item_, "ping", Q_ARG(QVariant, pings_.Add(std::move(answered))));
  }
  int64_t RendererPid() const override { return item_ ? item_->property("renderProcessPid").toLongLong() : 0; }
  // The loss of the process comes back as the item's processFailed signal and so reaches
  // NotifyProcessFailed.
  void KillRenderer() override { KillProcess(RendererPid()); }

 private:
  QPointer<QQuickItem> parent_;
  double z_;
  QPointer<QQuickItem> item_;
  WebViewRelay relay_;
  PendingPings pings_;
};

// Suppresses every dialog a page asks for.
class SilentPage final : public QWebEnginePage {
 public:
  explicit SilentPage(QObject* parent) : QWebEnginePage(parent) {}

 protected:
  void javaScriptAlert(const QUrl&, const QString&) override {}
  // Confirm and prompt answer like a pressed Cancel and return at once, so the page's script is
  // not held up.
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  // The document-ready line arrives this way too, so without this override the relay would learn
  // of a ready page only at the end of its load.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (relay) relay->onConsoleMessage(message);
  }

 public:
  // Null until Initialize sets it; console lines before that are dropped.
  QPointer<WebViewRelay> relay;
};

// Unlike the Quick item, the widget is deleted directly in the destructor, and it can be captured.
class WidgetWebView final : public NativeWebView {
 public:
  explicit WidgetWebView(QWidget* parent) : parent_(parent) {}
  ~WidgetWebView() override {
    // A page answers what is still pending as it goes; nothing reaches the owner from here on.
    relay_.pinged = nullptr;
    // Reads null if the parent widget has already deleted its child, and deleting null does
    // nothing.
    delete view_.data();
  }

  void Initialize(InitCompletion completion) override {
    if (!parent_) {
      completion(false, "Failed to create WebView2 controller");
      return;
    }
    auto* view = new QWebEngineView(parent_);
    view_ = view;
    // As a child of the view, the page is deleted together with it.
    auto* page = new SilentPage(view);
    view->setPage(page);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->scripts().insert(LockdownScripts());
    page->setBackgroundColor(Qt::black);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setFocusPolicy(Qt::NoFocus);
    // Mouse events pass to the widget beneath; with no focus and the view disabled, the page gets
    // no keyboard input either.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setEnabled(false);
    // Invisible at the parent's client size until the owner places or shows it.
    bounds_ = parent_->rect();
    visible_ = false;
    // Placed before show(), so the view does not appear inside the parent even for a moment.
    Place();
    view->show();
    page->relay = &relay_;
    QObject::connect(page, &QWebEnginePage::loadFinished, &relay_, &WebViewRelay::onFinished);
    QObject::connect(page, &QWebEnginePage::loadStarted, &relay_, &WebViewRelay::onLoadStarted);
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &relay_,
                     [this](QWebEnginePage::RenderProcessTerminationStatus, int) { relay_.onProcessFailed(1); });
    relay_.finished = [this](bool ok) { NotifyNavigationCompleted(ok); };
    relay_.domReady = [this] { NotifyContentLoaded(); };
    relay_.failed = [this](int kind) { NotifyProcessFailed(kind); };
    relay_.pinged = [this](int serial) { pings_.Answer(serial); };
    initialized_ = true;
    QPointer<QWebEngineView> guard = view;
    qv::postToEventLoop(
        [guard, completion] {
          if (guard) completion(true, "");
        },
        &relay_);
  }

  void Navigate(const std::string& url) override {
    if (!initialized_ || !view_) return;
    // Also makes HasPage() false, so a capture is refused until the new document is ready.
    relay_.NavigationRequested();
    view_->setUrl(QUrl(QString::fromUtf8(url.c_str())));
  }
  void Reload() override {
    if (initialized_ && view_) view_->reload();
  }
  void SetClockOffset(std::optional<int64_t> offset_ms) override {
    if (!view_) return;
    QWebEngineScriptCollection& scripts = view_->page()->scripts();
    // find() returns a list of its own, so removing from the collection does not disturb the loop.
    for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(kClockOffsetScriptName))) scripts.remove(old);
    if (offset_ms) scripts.insert(ClockOffsetWebScript(*offset_ms));
  }
  void SetBounds(int x, int y, int width, int height) override {
    bounds_ = QRect(x, y, width, height);
    Place();
  }
  void SetVisible(bool visible) override {
    if (!view_) return;
    if (visible) {
      if (parent_) bounds_ = parent_->rect();
    } else {
      // Hiding gives up the old size. Place moves this rectangle to (-10001, -10001), and the view
      // stays 1 by 1 until SetBounds or SetVisible(true) gives it a size.
      bounds_ = QRect(-10000, -10000, 1, 1);
    }
    visible_ = visible;
    Place();
  }
  void SetZoom(double factor) override {
    if (view_) view_->setZoomFactor(factor);
  }
  void CaptureScreenshot(CaptureCompletion completion) override {
    // Before its document is ready, or after its load failed, the view holds no page: a capture
    // would be a blank picture taken for the page.
    if (!initialized_ || !view_ || !relay_.HasPage()) {
      completion(false, {});
      return;
    }
    // The picture is in device pixels: a view of 640 by 360 on a screen with a pixel ratio of 2
    // gives a PNG of 1280 by 720.
    const QPixmap pixmap = view_->grab();
    QByteArray png;
    QBuffer buffer(&png);
    if (pixmap.isNull() || !buffer.open(QIODevice::WriteOnly) || !pixmap.save(&buffer, "PNG")) {
      completion(false, {});
      return;
    }
    completion(true, std::vector<uint8_t>(png.begin(), png.end()));
  }
  void Ping(std::function<void()> answered) override {
    if (!view_ || RendererPid() <= 0) {
      answered();
      return;
    }
    const int serial = pings_.Add(std::move(answered));
    // The callback holds the relay weakly and not `this`, since it may run when this object is
    // already gone.
    QPointer<WebViewRelay> relay = &relay_;
    view_->page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                                 [relay, serial](const QVariant&) {
                                   if (relay) relay->onPingAnswered(serial);
                                 });
  }
  int64_t RendererPid() const override { return view_ ? view_->page()->renderProcessPid() : 0; }
  void KillRenderer() override { KillProcess(RendererPid()); }

 private:
  // The browser renders only a shown view, and a capture reads what it rendered: the view stays
  // shown, and an invisible one keeps its size but stands outside the parent, where none of it
  // can be seen (a child is clipped to its parent).
  void Place() {
    if (!view_) return;
    QRect r = bounds_;
    // The shift includes the size, so the far edge stays at -10000 however large the view is: 640
    // by 360 goes to (-10640, -10360). Negative sizes count as 0.
    if (!visible_) r.moveTopLeft(QPoint(-10000 - std::max(0, r.width()), -10000 - std::max(0, r.height())));
    view_->setGeometry(r);
  }

  QPointer<QWidget> parent_;
  QPointer<QWebEngineView> view_;
  // The place asked for, in the parent's coordinates; an invisible view stands elsewhere.
  QRect bounds_;
  // The owner's wish, not the widget's own state: Initialize shows the widget either way.
  bool visible_ = false;
  WebViewRelay relay_;
  PendingPings pings_;
};

}  // namespace

// Builds nothing yet: a null parent is noticed in Initialize, which then reports failure.
std::unique_ptr<NativeWebView> CreateQuickWebView(QQuickItem* parent, double z) {
  return std::make_unique<QuickWebView>(parent, z);
}

std::unique_ptr<NativeWebView> CreateWidgetWebView(QWidget* parent) { return std::make_unique<WidgetWebView>(parent); }

}  // namespace native_webview
