// Launch at login as an XDG autostart entry, and the store query.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "app/core/services/auto_start_service.h"
#include "app/core/services/distribution_channel.h"
#include "app/core/services/file_log_service.h"
#include "engine/engine.h"
#include "support/qv_test.h"
#include "support/test_files.h"

namespace {

using namespace quorvel;

// Fixture for the autostart tests. The service gets the program path through a lambda that
// captures this and returns exe by value. exe is declared before service, so it is already
// constructed when the service is made and outlives it.
class AutoStartTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    FileLogService::resetForTests();
  }
  // The space in the folder name is deliberate: it makes the quotes around the Exec value count,
  // while Path is expected to carry the same space without quotes.
  QString exe = "/opt/Quorvel Show/bin/quorvel";
  AutoStartService service{[this]() { return exe; }};
  // Gives an empty string when the entry cannot be opened, so a missing file shows up as failed
  // content checks.
  QString entryText() {
    QFile f(service.entryPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

TEST_F(AutoStartTest, EnableWritesTheEntryDisableRemovesIt) {
  EXPECT_EQ(service.entryPath(), root() + "/config/autostart/quorvel.desktop");
  EXPECT_FALSE(service.isEnabled());
  ASSERT_TRUE(service.enable());
  EXPECT_TRUE(service.isEnabled());
  const QString text = entryText();
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  // The newline on each side ties the key to the start of its line and the value to its end: an
  // argument added after Application, or after the closing quote of Exec below, would fail the
  // match.
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  EXPECT_TRUE(text.contains("\nExec=\"/opt/Quorvel Show/bin/quorvel\"\n"));
  EXPECT_TRUE(text.contains("\nPath=/opt/Quorvel Show/bin\n"));
  // QDir::Hidden makes dot files count too, so a leftover temporary file is noticed even under a
  // hidden name.
  EXPECT_TRUE(QDir(root() + "/config/autostart").entryList(QDir::Files | QDir::Hidden).size() == 1)
      << "no temporary file is left beside the entry";

  // Capturing starts only here, so nothing that enable() printed can satisfy the check on the
  // disable() message.
  qvtest::ConsoleCapture console;
  EXPECT_TRUE(service.disable());
  EXPECT_FALSE(QFile::exists(service.entryPath()));
  EXPECT_TRUE(service.disable()) << "disabling without an entry still succeeds";
  EXPECT_TRUE(console.contains("Startup entry did not exist"));
}

TEST_F(AutoStartTest, ExecQuotesEveryPathSoTheLauncherGetsItLiterally) {
  // Desktop Entry quoting: inside quotes, " ` $ \ take a backslash; then every backslash of the
  // value is doubled by the string escapes, and % is written %%.
  struct Case {
    const char* path;
    const char* exec;
  };
  // The expected values are raw strings, exactly the characters of the entry. For a$HOME, quoting
  // gives \$ and the string escape doubles that backslash, giving \\$HOME. A single backslash in
  // the path becomes two by quoting and four by the escape.
  for (const Case& c :
       {Case{"/usr/bin/quorvel", R"("/usr/bin/quorvel")"}, Case{"/opt/a$HOME/quorvel", R"("/opt/a\\$HOME/quorvel")"},
        Case{"/opt/`id`/quorvel", R"("/opt/\\`id\\`/quorvel")"},
        Case{"/opt/say \"hi\"/quorvel", R"("/opt/say \\"hi\\"/quorvel")"},
        Case{"/opt/back\\slash/quorvel", R"("/opt/back\\\\slash/quorvel")"},
        Case{"/opt/100%/quorvel", R"("/opt/100%%/quorvel")"}}) {
    EXPECT_EQ(AutoStartService::execValue(c.path), QString(c.exec)) << c.path;
  }
}

// The program an entry starts is read back as launchers read the Exec line: every path the
// program writes comes back as it was, whatever it holds.
TEST_F(AutoStartTest, TheProgramAnEntryStartsIsReadBackFromItsExecLine) {
  // A round trip: desktopEntry writes the path and programOf must undo both layers of escaping. In
  // the last path \t is a real tab followed by "here", a control character that the quoting cases
  // above do not cover.
  for (const char* path :
       {"/usr/bin/quorvel", "/opt/Quorvel Show/bin/quorvel", "/opt/a$HOME/quorvel", "/opt/`id`/quorvel",
        "/opt/say \"hi\"/quorvel", "/opt/back\\slash/quorvel", "/opt/100%/quorvel", "/opt/tab\there/quorvel"}) {
    EXPECT_EQ(AutoStartService::programOf(AutoStartService::desktopEntry(path).toUtf8()), QString(path)) << path;
  }
  struct Case {
    const char* entry;
    const char* program;
  };
  // Entries written by hand, in forms other programs may use: arguments after the program are
  // dropped, spaces around = are allowed, and \s inside quotes is a space that does not split the
  // path. Comments, TryExec and the Exec of another group do not count, and without an Exec the
  // result is empty.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/opt/old/quorvel --hidden\n", "/opt/old/quorvel"},
      {"[Desktop Entry]\nName=Quorvel\nExec = quorvel\n", "quorvel"},
      {"[Desktop Entry]\nExec=\"/opt/with\\sspace/quorvel\" %u\n", "/opt/with space/quorvel"},
      {"# Exec=/not/this\n[Desktop Entry]\nTryExec=/not/this\nExec=/opt/q\n", "/opt/q"},
      {"[Desktop Action New]\nExec=/not/this\n[Desktop Entry]\nType=Application\n", ""},
      {"[Desktop Entry]\nType=Application\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AutoStartService::programOf(c.entry), QString(c.program)) << c.entry;
}

// Whether the entry in place starts this program: the path it names, with links followed, is the
// running executable.
TEST_F(AutoStartTest, AnEntryStartsThisProgramOnlyWhenItNamesThisExecutable) {
  const QString bin = root() + "/bin";
  ASSERT_TRUE(QDir().mkpath(bin));
  qvtest::writeFile(bin + "/quorvel", "#!/bin/sh\n");
  ASSERT_TRUE(QFile::link(bin + "/quorvel", bin + "/quorvel-link"));
  // A service of its own, because the fixture's exe lies outside the test's folder. This one names
  // a file that really exists, which following links requires.
  AutoStartService here([bin]() { return bin + "/quorvel"; });
  EXPECT_FALSE(here.entryStartsThisProgram()) << "no entry";
  struct Case {
    QString exec;
    bool startsThisProgram;
  };
  // The rows that expect true reach the same file in four ways: quoted, bare, through bin/../bin
  // with an argument to drop, and through the link. An empty Exec names no program, so it gives
  // false.
  const Case cases[] = {
      {AutoStartService::execValue(bin + "/quorvel"), true},
      {bin + "/quorvel", true},
      {bin + "/../bin/quorvel --minimized", true},
      {AutoStartService::execValue(bin + "/quorvel-link"), true},
      {"/opt/old/quorvel", false},
      {AutoStartService::execValue(root() + "/other/quorvel"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    // enable() is never called here, so the test makes the autostart folder itself. mkpath also
    // succeeds when the folder exists, so repeating it on each pass does no harm.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(here.entryPath()).absolutePath()));
    qvtest::writeFile(here.entryPath(), ("[Desktop Entry]\nType=Application\nExec=" + c.exec + "\n").toUtf8());
    EXPECT_EQ(here.entryStartsThisProgram(), c.startsThisProgram) << c.exec.toStdString();
  }
}

// Whether launchers run an entry at login, read as they read it: an entry they skip is launch at
// login off, whatever program it names, and never starts this one.
TEST_F(AutoStartTest, AnEntryLaunchersSkipIsOffAndStartsNothing) {
  const QString bin = root() + "/bin";
  ASSERT_TRUE(QDir().mkpath(bin));
  qvtest::writeFile(bin + "/quorvel", "#!/bin/sh\n");
  // One row below expects true with TryExec naming this file, and launchers accept a TryExec
  // target only if it is executable.
  ASSERT_TRUE(QFile::setPermissions(bin + "/quorvel", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  AutoStartService here([bin]() { return bin + "/quorvel"; });
  const QByteArray exec = "Exec=" + AutoStartService::execValue(bin + "/quorvel").toUtf8() + "\n";
  struct Case {
    QByteArray entry;
    bool runs;
  };
  // Each row but the last has an Exec naming this program, so a false there comes from another key
  // alone. Hidden counts before or after Exec, but not in another group.
  const Case cases[] = {
      {AutoStartService::desktopEntry(bin + "/quorvel").toUtf8(), true},
      {"[Desktop Entry]\nType=Application\n" + exec, true},
      {"[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\nType=Application\n" + exec, false},
      {"[Desktop Entry]\nType=Application\n" + exec + "Hidden=false\n", true},
      {"[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Link\n" + exec, false},
      {"[Desktop Entry]\nType=Application\nTryExec=" + (root() + "/gone/quorvel").toUtf8() + "\n" + exec, false},
      {"[Desktop Entry]\nType=Application\nTryExec=" + (bin + "/quorvel").toUtf8() + "\n" + exec, true},
      {"[Desktop Action Off]\nHidden=true\n[Desktop Entry]\nType=Application\n" + exec, true},
      {"[Desktop Entry]\nType=Application\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    // launchersRun judges the bytes alone, while the two checks below go through the file on disk.
    // One expected value serves all three because each entry that runs also names this program.
    EXPECT_EQ(AutoStartService::launchersRun(c.entry), c.runs);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(here.entryPath()).absolutePath()));
    qvtest::writeFile(here.entryPath(), c.entry);
    EXPECT_EQ(here.isEnabled(), c.runs);
    EXPECT_EQ(here.entryStartsThisProgram(), c.runs);
  }
}

TEST_F(AutoStartTest, AFolderThatCannotBeMadeFailsWithALogLine) {
  // A file where the folder should be.
  QDir().mkpath(root() + "/config");
  // Opening for writing creates the file but not its parent folder, hence the mkpath before it.
  // With a plain file at this path, no folder of that name can be made.
  QFile blocker(root() + "/config/autostart");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qvtest::ConsoleCapture console;
  EXPECT_FALSE(service.enable());
  EXPECT_FALSE(service.isEnabled());
  EXPECT_TRUE(console.contains("Failed to create startup entry")) << console.lines().join('\n').toStdString();
}

// The three blocks share one engine but each makes a new DistributionChannel, since an instance
// asks only once. The scopes end the first host before the second block, which needs the host side
// to have no handler.
TEST(DistributionChannel, AsksOnceAndAnswersFalseWithoutAStorePackage) {
  qv::Engine engine(qv::EngineRole::Main, {});
  {
    qvtest::RecordingChannel host(engine.hostMessenger(), kDistributionChannel);
    host.answer("isWindowsStore", qv::MethodResponse::success(qv::Value(false)));
    DistributionChannel channel(engine.appMessenger());
    qvtest::ConsoleCapture console;
    qvtest::runTask(channel.init());
    // The second init() must not reach the host again, so the host has recorded one call, not two.
    qvtest::runTask(channel.init());
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_FALSE(channel.isWindowsStore());
    EXPECT_TRUE(console.contains("Quorvel: distribution channel = direct"));
  }
  {
    // No handler on the host: false without a console line.
    DistributionChannel channel(engine.appMessenger());
    qvtest::ConsoleCapture console;
    qvtest::runTask(channel.init());
    EXPECT_FALSE(channel.isWindowsStore());
    EXPECT_FALSE(console.contains("distribution"));
  }
  {
    qvtest::RecordingChannel host(engine.hostMessenger(), kDistributionChannel);
    // The log line is expected to end with the error's message, "no identity", not its code.
    // Unlike a host without a handler, a failing one is reported, though the answer is false in
    // both cases.
    host.answer("isWindowsStore", qv::MethodResponse::failure("BROKEN", "no identity"));
    DistributionChannel channel(engine.appMessenger());
    qvtest::ConsoleCapture console;
    qvtest::runTask(channel.init());
    EXPECT_FALSE(channel.isWindowsStore());
    EXPECT_TRUE(console.contains("Quorvel: distribution detection failed: no identity"));
  }
}

}  // namespace
