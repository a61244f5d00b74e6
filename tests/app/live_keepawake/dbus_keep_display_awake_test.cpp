// Keep-display-awake over a private session bus (a dbus-daemon of the test's own), first without
// and then with a screen-saver service that records its Inhibit and UnInhibit calls.
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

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
  // Processes events (real time) until the condition holds or 3 s passed.
  static bool waitFor(const std::function<bool()>& cond) { return qvtest::waitFor(cond, 3000); }
  // Lets answers on the way arrive.
  static void pump(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
  pump();  // let the second call's error arrive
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
    pump();
  }
  ASSERT_TRUE(waitFor([&] { return saver.calls.size() == 6; }));
  EXPECT_EQ(saver.calls.at(5), QStringLiteral("UnInhibit 44"));
  EXPECT_EQ(warnings(), 0);
}

}  // namespace

#include "dbus_keep_display_awake_test.moc"
