// Shared test helpers: per-test user folders, the virtual clock, event-loop draining and a
// recording fake of the other end of a channel.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/method_channel.h"
#include "engine/paths.h"

class QWindow;

namespace qvtest {

// Runs posted events until none are left (bounded, so a self-reposting loop cannot hang a test).
void drainEvents(int maxRounds = 50);

// Runs the event loop on the real clock until `done` holds or the time runs out; answers `done`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000);

// Calls `method` on a channel and runs the event loop until it is answered; throws when it is not
// answered within the time.
qv::MethodResponse callAndWait(qv::MethodChannel& channel, const std::string& method, qv::Value args = {},
                               int timeoutMs = 60000);

// What the display shows where the window is (the presented pixels, not the window's own buffer).
QImage grabFromScreen(const QWindow* window);

// Each channel of `a` within `tolerance` of `b` (an invalid colour is never near).
bool nearColour(QColor a, QColor b, int tolerance = 12);
// "rgb(r,g,b)", for failure messages.
std::string describeColour(QColor c);

// Collects the debug console (qDebug and friends) while alive.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  static QStringList& lines();
  bool contains(const QString& text) const;

 private:
  QtMessageHandler prev_;
};

// Runs a coroutine task to completion on the event loop and returns its value.
template <typename T>
T runTask(QCoro::Task<T>&& task, int timeoutMs = 60000);
void runTask(QCoro::Task<void>&& task, int timeoutMs = 60000);

// Each test gets its own per-user folders (data, cache, temp, home) under a temporary folder,
// and a virtual clock installed as the process clock.
class UserDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  QString root() const { return dir_.path(); }
  qv::VirtualClock clock;

 private:
  QTemporaryDir dir_;
};

// Records every call that arrives on one channel of one messenger end and answers it from a
// table (method → response); unknown methods get `fallback` (not implemented by default).
class RecordingChannel {
 public:
  RecordingChannel(qv::BinaryMessenger& end, std::string name);
  void answer(const std::string& method, qv::MethodResponse r) { answers_[method] = std::move(r); }
  void answerWith(const std::string& method, std::function<qv::MethodResponse(const qv::Value&)> fn) {
    dynamic_[method] = std::move(fn);
  }
  void setFallback(qv::MethodResponse r) { fallback_ = std::move(r); }
  const std::vector<qv::MethodCall>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  void clear() { calls_.clear(); }
  qv::MethodChannel& channel() { return channel_; }

 private:
  qv::MethodChannel channel_;
  std::map<std::string, qv::MethodResponse> answers_;
  std::map<std::string, std::function<qv::MethodResponse(const qv::Value&)>> dynamic_;
  qv::MethodResponse fallback_ = qv::MethodResponse::notImplemented();
  std::vector<qv::MethodCall> calls_;
};

// Path of a file in the build output folder (the host executable, data/app.so).
QString buildOutPath(const QString& rel);

}  // namespace qvtest

#include "support/qv_test_impl.h"
