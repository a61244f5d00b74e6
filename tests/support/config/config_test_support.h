// Fakes for the configuration service: the program around it and the file services.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <map>
#include <stdexcept>
#include <vector>

#include "app/core/services/configuration_service.h"

namespace cfgtest {

using namespace quorvel;

// Stands in for the program and the file services around the configuration service, and supplies
// helpers to drive its tasks and make its files. Tests set the public fields to choose what the
// fakes answer, and read the recorded calls afterwards. A schedule update is both recorded and
// stored, so the next read returns it, while a device write is only recorded and leaves the device
// settings read back unchanged. Tasks go through `run`, which turns the event loop until they end
// and passes on what they threw.
class FakeEnvironment : public ConfigurationEnvironment {
 public:
  CombinedSchedule schedule = CombinedSchedule::defaultSchedule();
  std::vector<CombinedSchedule> updates;
  std::optional<double> scale = 1.0;
  std::optional<int> dpi = 96;
  int displays = 2;
  DeviceDisplaySettings device;
  std::vector<DeviceDisplaySettingsUpdate> deviceWrites;
  bool deviceWriteThrows = false;
  std::optional<QString> exportPath;
  std::string version = "1.2.0";
  bool versionThrows = false;
  int versionReads = 0;

  CombinedSchedule currentSchedule() const override { return schedule; }
  QCoro::Task<void> updateCombinedSchedule(CombinedSchedule s) override {
    updates.push_back(s);
    schedule = s;
    co_return;
  }
  std::optional<double> primaryScaleFactor() const override { return scale; }
  std::optional<int> primaryDpi() const override { return dpi; }
  int displayCount() const override { return displays; }
  DeviceDisplaySettings readDeviceSettings() const override { return device; }
  QCoro::Task<void> writeDeviceSettings(DeviceDisplaySettingsUpdate u) override {
    // Thrown before the push, so a failed write leaves no record; inside a coroutine the exception
    // reaches the caller when the task is awaited.
    if (deviceWriteThrows) throw std::runtime_error("store is read-only");
    deviceWrites.push_back(u);
    co_return;
  }
  QCoro::Task<std::optional<QString>> chooseExportPath(QString, QString, QString) override { co_return exportPath; }
  std::string applicationVersion() const override {
    // The interface makes this method const, hence the cast. Counting comes before the throw, so
    // failed reads count too.
    ++const_cast<FakeEnvironment*>(this)->versionReads;
    if (versionThrows) throw std::runtime_error("no version resource");
    return version;
  }
};

// Sizes and hashes from a table; resolution looks at the path, the relative path and the name
// beside the reference folder, the way the real service's first steps do.
class FakeFiles : public FileIdentityServices {
 public:
  std::map<QString, int64_t> sizes;
  std::map<QString, QString> hashes;
  std::vector<QString> hashCalls;

  QCoro::Task<std::optional<int64_t>> getFileSize(QString path) override {
    // The table wins over the disk: a test can give a size to a path that does not exist, or a
    // different size to a real file.
    if (auto it = sizes.find(path); it != sizes.end()) co_return it->second;
    if (QFileInfo(path).isFile()) co_return QFileInfo(path).size();
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> computeHash(QString path) override {
    // Recorded before the lookup, so a path without a hash is logged as well.
    hashCalls.push_back(path);
    if (auto it = hashes.find(path); it != hashes.end()) co_return it->second;
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> resolveFilePathWithReference(QString path, QString filename, QString folder,
                                                                   std::optional<QString> relative) override {
    if (QFileInfo(path).isFile()) co_return path;
    if (relative && QFileInfo(QDir(folder).filePath(*relative)).isFile()) {
      // Cleaned so that `..` steps vanish: folder `/a/b` with `../c.mp4` gives `/a/c.mp4`.
      co_return QDir::cleanPath(QDir(folder).filePath(*relative));
    }
    if (QFileInfo(QDir(folder).filePath(filename)).isFile()) co_return QDir(folder).filePath(filename);
    co_return std::nullopt;
  }
};

// Runs a task to completion on the event loop and rethrows what it threw (the shared helper
// reports a throwing task only as not finishing).
template <typename T>
T run(QCoro::Task<T>&& task) {
  // Stays empty when the task throws, so the error must be rethrown before this is dereferenced.
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  // The wrapper's frame uses the lambda's captures, so both the lambda and this task are kept in
  // named locals while the loop runs.
  auto t = wrapper();
  // The bound counts passes, not time: a pass with nothing pending returns at once.
  for (int i = 0; i < 100000 && !done; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("task did not finish");
  return std::move(*result);
}

inline void run(QCoro::Task<void>&& task) {
  // There is no `std::optional<void>`, so the task is wrapped in one that yields an int, which
  // selects the template above.
  auto wrap = [&]() -> QCoro::Task<int> {
    co_await std::move(task);
    co_return 0;
  };
  run(wrap());
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) throw std::runtime_error("test write failed");
}

inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads the same as an empty one.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline QByteArray configFile(const std::string& json) {
  // The length 8 takes in the literal's terminating zero after its seven letters, so `{}` makes a
  // file of 10 bytes.
  return QByteArray("QUORVEL", 8) + QByteArray::fromStdString(json);
}

}  // namespace cfgtest
