// The real main window over the harness's composition root: the host's window, the view the main
// program builds its screens in, and the application itself, shown and settled. For tests that
// click through the window as the operator does.
#pragma once

#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include "app/app.h"
#include "support/shell/composer_harness.h"

namespace shelltest {

class MainWindowHarness : public ComposerHarness {
 protected:
  void TearDown() override {
    delete quorvelApp;
    quorvelApp = nullptr;
    ComposerHarness::TearDown();
  }
  void openMainWindow() {
    view = new QWidget(&window);
    engine->setWindow(&window);
    engine->setView(view);
    quorvelApp = new quorvel::QuorvelApp(view, *engine, *app, false);
    window.resize(1600, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    ASSERT_NE(quorvelApp->composerScreen(), nullptr);
  }

  QWidget window;
  QWidget* view = nullptr;
  quorvel::QuorvelApp* quorvelApp = nullptr;
};

}  // namespace shelltest
