// Fuzzes the configuration file reader end to end: the bytes are written to a file and imported
// with the program around it faked. Whatever the bytes, the import must answer (never throw or
// crash), and a failure must leave the schedule and the device settings untouched.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/core/services/configuration_service.h"

using namespace quorvel;

namespace {

class Env : public ConfigurationEnvironment {
 public:
  int updates = 0;
  int deviceWrites = 0;
  CombinedSchedule currentSchedule() const override { return CombinedSchedule::defaultSchedule(); }
  QCoro::Task<void> updateCombinedSchedule(CombinedSchedule) override {
    ++updates;
    co_return;
  }
  std::optional<double> primaryScaleFactor() const override { return 1.5; }
  std::optional<int> primaryDpi() const override { return 144; }
  int displayCount() const override { return 2; }
  DeviceDisplaySettings readDeviceSettings() const override { return {}; }
  QCoro::Task<void> writeDeviceSettings(DeviceDisplaySettingsUpdate) override {
    ++deviceWrites;
    co_return;
  }
  QCoro::Task<std::optional<QString>> chooseExportPath(QString, QString, QString) override { co_return std::nullopt; }
  std::string applicationVersion() const override { return "1.0.0"; }
};

class Files : public FileIdentityServices {
 public:
  QCoro::Task<std::optional<int64_t>> getFileSize(QString) override { co_return 5; }
  QCoro::Task<std::optional<QString>> computeHash(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> resolveFilePathWithReference(QString path, QString, QString,
                                                                   std::optional<QString>) override {
    // Every other name is "found", so both outcomes of resolution are exercised.
    if (path.size() % 2 == 0) co_return QStringLiteral("/resolved/") + path.section('/', -1);
    co_return std::nullopt;
  }
};

std::unique_ptr<QTemporaryDir> dir;

// Runs the import to its end on the event loop. A C++ function of its own: g++ 12 emits a
// coroutine lambda written inside the C entry point twice under one name.
ImportResult importNow(ConfigurationService& svc, const QString& path, bool force) {
  bool done = false;
  ImportResult result;
  auto run = [&]() -> QCoro::Task<void> {
    result = co_await svc.importConfigurationFromPath(path, force);
    done = true;
  };
  auto task = run();
  while (!done) QCoreApplication::processEvents();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  dir = std::make_unique<QTemporaryDir>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = dir->filePath(QStringLiteral("input.qvl"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  Env env;
  Files files;
  ConfigurationService svc(env, files);
  const ImportResult result = importNow(svc, path, (size % 3) == 0);
  if (!result.success) {
    if (!result.errorMessage || result.errorMessage->empty()) __builtin_trap();
    if (env.updates != 0 || env.deviceWrites != 0) __builtin_trap();
  } else if (env.updates != 1) {
    __builtin_trap();
  }
  return 0;
}
