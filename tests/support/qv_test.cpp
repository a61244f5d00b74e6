/*
 * Pumps the Qt event loop for tests and swaps process-wide hooks for their duration. waitFor is
 * the base: callAndWait and runTask start some work, wait through it, and turn a timeout into an
 * exception. UserDirTest and ConsoleCapture install their replacements on entry and take them out
 * again at the end, so they must not outlive the test that uses them. RecordingChannel answers
 * calls from its tables as they are delivered.
 */
#include "support/qv_test.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtGui/QWindow>

namespace qvtest {

namespace {
// A condition changed by another thread without posting an event is noticed after about this long.
constexpr int kWaitTickMs = 5;
}  // namespace

void drainEvents(int maxRounds) {
  for (int i = 0; i < maxRounds; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  if (!QCoreApplication::instance()) {
    while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  // The wait sleeps until an event comes (the tick bounds it): a waiting test spinning on a core
  // would take that core from the very threads it waits for, which on a busy machine is what
  // makes waits run out.
  QTimer tick;
  tick.start(kWaitTickMs);
  while (!done() && t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Then everything that follows from it, as a test expects after a single step.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Asked once more, so a condition that came true just as the time ran out still counts.
  return done();
}

qv::MethodResponse callAndWait(qv::MethodChannel& channel, const std::string& method, qv::Value args, int timeoutMs) {
  std::optional<qv::MethodResponse> out;
  channel.invokeMethod(method, std::move(args), [&](qv::MethodResponse r) { out = std::move(r); });
  if (!waitFor([&] { return out.has_value(); }, timeoutMs)) throw std::runtime_error(method + " not answered");
  return *out;
}

QImage grabFromScreen(const QWindow* window) {
  if (!window || !window->screen()) return {};
  // Window id 0 grabs the screen itself, so anything lying over the window is in the picture too.
  return window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage();
}

bool nearColour(QColor a, QColor b, int tolerance) {
  // The limit is inclusive: with tolerance 12, a red of 100 is near 112 but not 113. Alpha is not
  // compared.
  return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
         std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describeColour(QColor c) {
  return QString("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

ConsoleCapture::ConsoleCapture() {
  // The list is static and outlives each capture, so what an earlier one collected has to go
  // first.
  lines().clear();
  prev_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { lines() << m; });
}

// Puts back the handler found at construction, so nested captures must end in reverse order.
ConsoleCapture::~ConsoleCapture() { qInstallMessageHandler(prev_); }

QStringList& ConsoleCapture::lines() {
  static QStringList l;
  return l;
}

bool ConsoleCapture::contains(const QString& text) const {
  return std::any_of(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(text); });
}

void runTask(QCoro::Task<void>&& task, int timeoutMs) {
  bool done = false;
  std::exception_ptr failure;
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      // Kept and rethrown after the wait, so that the failure reaches the test and not the
      // wrapper's own task, which nobody awaits.
      failure = std::current_exception();
    }
    done = true;
  };
  auto t = wrapper();
  waitFor([&] { return done; }, timeoutMs);
  if (failure) std::rethrow_exception(failure);
  if (!done) throw std::runtime_error("task did not finish in time");
}

void UserDirTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  qv::paths::setOverrideRoot(dir_.path());
  qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (dir_.path() + "/cache").toUtf8());
  qv::Clock::setInstance(&clock);
}

void UserDirTest::TearDown() {
  // Runs while the virtual clock and the folder override are still in place, so leftover
  // deliveries don't see the real ones.
  drainEvents(5);
  qv::Clock::setInstance(nullptr);
  qv::paths::setOverrideRoot({});
}

RecordingChannel::RecordingChannel(qv::BinaryMessenger& end, std::string name) : channel_(end, std::move(name)) {
  // The handler holds `this`, so the object must stay at its address while the channel can deliver
  // calls.
  channel_.setMethodCallHandler([this](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
    calls_.push_back(call);
    // A function set with answerWith wins over a fixed answer for the same method; the fallback
    // comes last.
    if (auto d = dynamic_.find(call.method); d != dynamic_.end()) {
      result->respond(d->second(call.arguments));
    } else if (auto a = answers_.find(call.method); a != answers_.end()) {
      result->respond(a->second);
    } else {
      result->respond(fallback_);
    }
  });
}

std::vector<std::string> RecordingChannel::methods() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.method);
  return out;
}

QString buildOutPath(const QString& rel) { return QStringLiteral(QV_BUILD_OUT_DIR) + "/" + rel; }

}  // namespace qvtest
