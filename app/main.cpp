#include "app/main.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "engine/engine.h"
#include "engine/method_channel.h"

namespace quorvel {

namespace {
// Until the application shell lands, the root view is an empty panel and a close request ends
// the process at once.
struct EntryState {
  std::unique_ptr<qv::MethodChannel> nativeWindow;
};
EntryState& entryState() {
  static EntryState s;
  return s;
}
}  // namespace

int appMain(qv::Engine* engine) {
  if (!engine) return 1;
  if (QWidget* view = engine->view()) {
    auto* root = new QWidget(view);
    root->setObjectName("quorvelRootView");
    if (!view->layout()) {
      auto* layout = new QVBoxLayout(view);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    view->layout()->addWidget(root);
  }
  if (engine->role() == qv::EngineRole::Main) {
    auto& s = entryState();
    s.nativeWindow = std::make_unique<qv::MethodChannel>(engine->appMessenger(), "quorvel/native_window");
    s.nativeWindow->setMethodCallHandler([](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
      if (call.method == "closeRequested") {
        result->success();
        QCoreApplication::exit(0);
        return;
      }
      result->notImplemented();
    });
  }
  return 0;
}

}  // namespace quorvel
