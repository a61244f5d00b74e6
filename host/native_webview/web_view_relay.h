// Receives the signals of a web view's toolkit object and hands them to plain callbacks.
//
// Qt WebEngine reports the end of the whole load (every image included) but not the moment the
// document itself is ready, which is when a page is shown: a page with one image that never
// finishes would stay hidden. A script run in an isolated world when the DOM is ready writes a
// console line with a token private to this process; the relay turns that line into `domReady`.
// Lines of a document that was replaced are ignored: after a new navigation is asked for, only a
// line that follows the start of a load counts.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>

namespace native_webview {

// The console line the document-ready script writes, and the script itself (isolated world,
// main frame, run when the DOM is ready).
const QString& DomReadyToken();
QString DomReadyScriptSource();

class WebViewRelay : public QObject {
  Q_OBJECT
 public:
  std::function<void(bool)> finished;
  std::function<void(int)> failed;
  // The current document's DOM is ready (once per document; a load that ends without one reports
  // it at its end instead).
  std::function<void()> domReady;
  // The renderer answered the ping with this serial.
  std::function<void(int)> pinged;

  // A navigation was asked for: lines of the old document no longer count.
  void NavigationRequested() {
    awaiting_start_ = true;
    dom_reported_ = false;
    load_failed_ = false;
  }
  // A page is there to show: the current document is ready and its load did not fail.
  bool HasPage() const { return dom_reported_ && !load_failed_; }

 public slots:
  void onLoadStarted() {
    awaiting_start_ = false;
    dom_reported_ = false;
    load_failed_ = false;
  }
  void onFinished(bool ok) {
    if (ok) ReportDomReady();
    load_failed_ = !ok;
    if (finished) finished(ok);
  }
  void onProcessFailed(int kind) {
    if (failed) failed(kind);
  }
  void onPingAnswered(int serial) {
    if (pinged) pinged(serial);
  }
  void onConsoleMessage(const QString& message) {
    if (message == DomReadyToken() && !awaiting_start_) ReportDomReady();
  }

 private:
  void ReportDomReady() {
    if (dom_reported_) return;
    dom_reported_ = true;
    if (domReady) domReady();
  }
  bool awaiting_start_ = false;
  bool dom_reported_ = false;
  bool load_failed_ = false;
};

}  // namespace native_webview
