// The transcode panel's folder button with no file manager on the session bus, on an X display
// (where the toolkit's own opener would start the desktop's handler itself): the folder is opened
// by the desktop's opener in the user's environment, without the GL driver setting the program
// keeps for itself. The opener is a stand-in on PATH that writes down what it was given.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <map>

#include "app/features/composer/widgets/transcode_panel.h"
#include "engine/outside_programs.h"
#include "support/qv_test.h"
#include "support/shell/fake_ports.h"

namespace {

using namespace quorvel;

// Sets environment variables for the length of a test and puts the old values back.
class EnvironmentFor {
 public:
  EnvironmentFor(std::map<QByteArray, QByteArray> values) {
    for (const auto& [name, value] : values) {
      old_[name] =
          qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt;
      qputenv(name.constData(), value);
    }
  }
  ~EnvironmentFor() {
    for (const auto& [name, value] : old_) {
      if (value)
        qputenv(name.constData(), *value);
      else
        qunsetenv(name.constData());
    }
  }
  EnvironmentFor(const EnvironmentFor&) = delete;
  EnvironmentFor& operator=(const EnvironmentFor&) = delete;

 private:
  std::map<QByteArray, std::optional<QByteArray>> old_;
};

bool fileManagerOnTheBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString name = QStringLiteral("org.freedesktop.FileManager1");
  return bus.interface()->isServiceRegistered(name) ||
         bus.interface()->activatableServiceNames().value().contains(name);
}

TEST(TranscodeFolderButton, WithNoFileManagerOnTheBusOpensTheFolderInTheUsersEnvironment) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString bin = dir.path() + "/bin", record = dir.path() + "/opened";
  ASSERT_TRUE(QDir().mkpath(bin));
  {
    QFile opener(bin + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(QString("#!/bin/sh\n{ printf 'argument=%s\\n' \"$@\"; env; } > '%1.part' && mv '%1.part' '%1'\n")
                     .arg(record)
                     .toUtf8());
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  }
  // As the program runs: the driver's shader cache kept off by it, with its marker.
  EnvironmentFor environment({{"PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8()},
                              {qv::kShaderCacheOffVariable, "true"},
                              {qv::kShaderCacheKeptOffMarker, "1"},
                              {"QV_USER_SETTING", "kept"}});
  if (fileManagerOnTheBus()) GTEST_SKIP() << "a file manager answers on this session bus";

  shelltest::FakeDialogs dialogs;
  const QString folder = dir.path() + "/clips";
  TranscodePanel::desktopPorts(dialogs).revealFile(folder + "/bars_ProResLT.mov");
  ASSERT_TRUE(qvtest::waitFor([&]() { return QFileInfo::exists(record); }, 30000)) << "the desktop's opener never ran";

  QFile opened(record);
  ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
  QStringList arguments;
  std::map<QString, QString> env;
  for (const QString& line : QString::fromUtf8(opened.readAll()).split('\n', Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    if (line.startsWith("argument="))
      arguments << line.mid(eq + 1);
    else
      env[line.left(eq)] = line.mid(eq + 1);
  }
  EXPECT_EQ(arguments, QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
  EXPECT_EQ(env.count(qv::kShaderCacheOffVariable), 0u) << "the program's own driver setting reached the opener";
  EXPECT_EQ(env.count(qv::kShaderCacheKeptOffMarker), 0u);
  EXPECT_EQ(env["QV_USER_SETTING"], "kept") << "the rest of the environment is the user's";
}

}  // namespace
