// The logind session monitor against a logind of the test's own: a private D-Bus daemon with a
// manager and one session whose LockedHint the test changes. A desktop that locks itself changes
// only the property (no Lock signal); every change reaches the listener exactly once, whichever
// of the signal and the property reports it, or both.
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include "host/shell/session_monitor.h"
#include "support/qv_test.h"

namespace {

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
constexpr const char* kMarkerIface = "org.example.TestMarker";

class FakeSession : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(bool LockedHint READ lockedHint)

 public:
  bool lockedHint() const { return locked.loadRelaxed() != 0; }
  QAtomicInt locked{0};
};

class FakeManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public slots:
  QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
};

// Counts the marker signals the test sends after what it wants delivered.
class MarkCounter : public QObject {
  Q_OBJECT

 public slots:
  void mark() { ++received; }

 public:
  int received = 0;
};

class SessionMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon is needed";
    ASSERT_TRUE(qvtest::waitFor([&] { return daemon.canReadLine(); }, 5000));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    // The service answers on a thread of its own: the monitor's calls block the test's thread.
    service.start();
    session.moveToThread(&service);
    manager.moveToThread(&service);
    logind = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "fake-logind"));
    ASSERT_TRUE(logind->isConnected());
    ASSERT_TRUE(logind->registerObject(kSessionPath, &session, QDBusConnection::ExportAllContents));
    ASSERT_TRUE(logind->registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllContents));
    ASSERT_TRUE(logind->registerService("org.freedesktop.login1"));
    monitorBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "monitor"));
    ASSERT_TRUE(
        monitorBus->connect("org.freedesktop.login1", kSessionPath, kMarkerIface, "Mark", &marks, SLOT(mark())));
  }
  void TearDown() override {
    monitorBus.reset();
    QDBusConnection::disconnectFromBus("monitor");
    logind.reset();
    QDBusConnection::disconnectFromBus("fake-logind");
    service.quit();
    service.wait();
    daemon.kill();
    daemon.waitForFinished();
  }
  void sessionSignal(const char* name) { logind->send(QDBusMessage::createSignal(kSessionPath, kSessionIface, name)); }
  void propertiesChanged(const QString& iface, const QVariantMap& changed, const QStringList& invalidated = {}) {
    auto m = QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    m << iface << changed << invalidated;
    logind->send(m);
  }
  // Lets the bus deliver what was sent: a marker sent after it reaches the monitor's connection
  // after it, so once the marker is in, the monitor has handled everything sent before.
  void deliver() {
    const int serial = ++marksSent;
    logind->send(QDBusMessage::createSignal(kSessionPath, kMarkerIface, "Mark"));
    if (!qvtest::waitFor([&] { return marks.received >= serial; }, 10000)) ADD_FAILURE() << "the bus delivered nothing";
  }

  QProcess daemon;
  QString address;
  QThread service;
  FakeSession session;
  FakeManager manager;
  std::unique_ptr<QDBusConnection> logind;
  std::unique_ptr<QDBusConnection> monitorBus;
  MarkCounter marks;
  int marksSent = 0;
};

TEST_F(SessionMonitorTest, LockedHintChangesAloneAreReportedAndEachChangeOnce) {
  host::LogindSessionMonitor monitor(*monitorBus);
  ASSERT_TRUE(monitor.hasSession());
  std::vector<bool> told;
  monitor.setListener([&](bool locked) { told.push_back(locked); });
  EXPECT_FALSE(monitor.isLocked());

  // A desktop whose own locker locks: only LockedHint changes.
  session.locked = 1;
  propertiesChanged(kSessionIface, {{"LockedHint", true}});
  deliver();
  EXPECT_EQ(told, (std::vector<bool>{true}));
  EXPECT_TRUE(monitor.isLocked());
  // logind's own Lock signal for the same lock tells nothing more.
  sessionSignal("Lock");
  deliver();
  EXPECT_EQ(told, (std::vector<bool>{true}));

  // Unlock by signal first, then the property follows: one change.
  session.locked = 0;
  sessionSignal("Unlock");
  propertiesChanged(kSessionIface, {{"LockedHint", false}});
  deliver();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));

  // Another interface's properties, or other properties of the session, change nothing.
  propertiesChanged("org.example.Other", {{"LockedHint", true}});
  propertiesChanged(kSessionIface, {{"IdleHint", true}});
  deliver();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));

  // A property only invalidated is read again.
  session.locked = 1;
  propertiesChanged(kSessionIface, {}, {"LockedHint"});
  deliver();
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(SessionMonitorTest, AMonitorStartedWhileLockedReportsOnlyTheUnlock) {
  session.locked = 1;
  host::LogindSessionMonitor monitor(*monitorBus);
  std::vector<bool> told;
  monitor.setListener([&](bool locked) { told.push_back(locked); });
  EXPECT_TRUE(monitor.isLocked());
  sessionSignal("Lock");
  deliver();
  EXPECT_TRUE(told.empty());
  session.locked = 0;
  propertiesChanged(kSessionIface, {{"LockedHint", false}});
  deliver();
  EXPECT_EQ(told, (std::vector<bool>{false}));
}

}  // namespace

#include "session_monitor_test.moc"
