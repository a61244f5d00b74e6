// Receives the signals of a web view's toolkit object and hands them to plain callbacks.
#pragma once

#include <QtCore/QObject>
#include <functional>

namespace native_webview {

class WebViewRelay : public QObject {
  Q_OBJECT
 public:
  std::function<void(bool)> finished;
  std::function<void(int)> failed;

 public slots:
  void onFinished(bool ok) {
    if (finished) finished(ok);
  }
  void onProcessFailed(int kind) {
    if (failed) failed(kind);
  }
};

}  // namespace native_webview
