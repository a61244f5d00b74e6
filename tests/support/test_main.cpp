// One QApplication per test binary; GoogleTest runs inside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <clocale>

// A test binary that needs start-up work before its QApplication exists (Qt Quick with shared
// GL contexts, WebEngine, a screen list for the offscreen platform) defines this function in
// one of its own sources; binaries that do not define it are unaffected.
extern "C" void qvTestBeforeApplication(int& argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (qvTestBeforeApplication) qvTestBeforeApplication(argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
