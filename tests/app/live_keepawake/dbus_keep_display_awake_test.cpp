// Keep-display-awake over a private session bus (a dbus-daemon of the test's own), first without
// and then with a screen-saver service that records its Inhibit and UnInhibit calls.
#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include "app/core/services/dbus_keep_display_awake.h"
#include "app/core/services/file_log_service.h"
#include "support/qv_test.h"

using namespace quorvel;

class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  QStringList calls;
  uint next = 41;

 public Q_SLOTS:
  uint Inhibit(const QString& app, const QString& reason) {
    calls << QStringLiteral("Inhibit %1 / %2 -> %3").arg(app, reason).arg(++next);
    return next;
  }
  void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
  // Answers a test's round trip; not one of the recorded calls.
  bool Probe() { return true; }
};

namespace {

class KeepAwakeTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    FileLogService::resetForTests();
    FileLogService::instance().initialize();
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000) || !waitFor([&] { return daemon.canReadLine(); })) {
      GTEST_SKIP() << "no dbus-daemon to run a private bus";
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  void TearDown() override {
    if (daemon.state() != QProcess::NotRunning) {
      daemon.terminate();
      daemon.waitForFinished(3000);
    }
    FileLogService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  // Processes events (real time) until the condition holds; the bound only ends a hang.
  static bool waitFor(const std::function<bool()>& cond) { return qvtest::waitFor(cond, 30000); }
  // Sends `probe` on the connection `name` and waits for its answer. A peer answers one
  // connection's calls in turn and their answers are handed on in that order: once the probe is
  // answered, so is every call that connection made to the same peer before it.
  static bool roundTrip(const QString& name, const QDBusMessage& probe) {
    QDBusPendingCallWatcher watcher(QDBusConnection(name).asyncCall(probe, 30000));
    bool answered = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    return waitFor([&] { return answered; }) && !watcher.isError();
  }
  // A call the bus itself answers.
  static QDBusMessage busProbe() {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
  }
  // A call the screen-saver service answers.
  static QDBusMessage serviceProbe() {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Probe"));
  }
  QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address, name); }
  int warnings() const {
    QFile f(FileLogService::instance().currentFilePath());
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(QString::fromUtf8(f.readAll()).count(QStringLiteral("Keep-display-awake unavailable")));
  }

  QProcess daemon;
  QString address;
};

TEST_F(KeepAwakeTest, WithoutAServiceItLogsOnceAndCarriesOn) {
  DBusKeepDisplayAwake awake(connect(QStringLiteral("client-a")));
  awake.acquire();
  ASSERT_TRUE(waitFor([&] { return warnings() == 1; }));
  awake.release();
  awake.acquire();
  EXPECT_TRUE(awake.isHeld());
  // The bus answers the second call with an error before it answers the probe.
  ASSERT_TRUE(roundTrip(QStringLiteral("client-a"), busProbe()));
  EXPECT_EQ(warnings(), 1);
  awake.release();
  EXPECT_FALSE(awake.isHeld());

  DBusKeepDisplayAwake noBus(QDBusConnection(QStringLiteral("never-connected")));
  noBus.acquire();
  EXPECT_TRUE(noBus.isHeld());
}

TEST_F(KeepAwakeTest, InhibitsOnceAndWithdrawsTheCookieOnRelease) {
  QDBusConnection service = connect(QStringLiteral("service"));
  FakeScreenSaver saver;
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  ASSERT_TRUE(
      service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
  {
    DBusKeepDisplayAwake awake(connect(QStringLiteral("client-b")));
    awake.acquire();
    awake.acquire();  // one lock, not two
    ASSERT_TRUE(waitFor([&] { return saver.calls.size() == 1; }));
    EXPECT_EQ(saver.calls.first(), QStringLiteral("Inhibit Quorvel / Live presentation running -> 42"));
    awake.release();
    ASSERT_TRUE(waitFor([&] { return saver.calls.size() == 2; }));
    EXPECT_EQ(saver.calls.at(1), QStringLiteral("UnInhibit 42"));

    // Released before the answer came: the cookie is withdrawn as soon as it arrives.
    awake.acquire();
    awake.release();
    ASSERT_TRUE(waitFor([&] { return saver.calls.size() == 4; }));
    EXPECT_EQ(saver.calls.at(3), QStringLiteral("UnInhibit 43"));

    // A lock still held when the program ends is given back.
    awake.acquire();
    ASSERT_TRUE(waitFor([&] { return saver.calls.size() == 5; }));
    // Its cookie has come back to the client.
    ASSERT_TRUE(roundTrip(QStringLiteral("client-b"), serviceProbe()));
  }
  ASSERT_TRUE(waitFor([&] { return saver.calls.size() == 6; }));
  EXPECT_EQ(saver.calls.at(5), QStringLiteral("UnInhibit 44"));
  EXPECT_EQ(warnings(), 0);
}

}  // namespace

#include "dbus_keep_display_awake_test.moc"
