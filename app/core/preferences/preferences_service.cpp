#include "app/core/preferences/preferences_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "app/core/migrations/migration_registry.h"
#include "app/core/migrations/prefs_v0_to_v1_migration.h"
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_file_format.h"
#include "app/core/utils/platform_utils.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/one_shot.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {

namespace {

const std::set<std::string>& demoKeys() {
  static const std::set<std::string> keys = {prefkeys::kDisplayMode,
                                             prefkeys::kLastVideoPaths,
                                             prefkeys::kAudioEnabledGlobal,
                                             prefkeys::kAudioEnabledPerDisplay,
                                             prefkeys::kCanvasExtensionLeft,
                                             prefkeys::kCanvasExtensionTop,
                                             prefkeys::kCanvasExtensionRight,
                                             prefkeys::kCanvasExtensionBottom,
                                             prefkeys::kShowGlobalCanvasPreview,
                                             prefkeys::kScheduleData,
                                             prefkeys::kSelectedScheduleDayType,
                                             prefkeys::kSelectedScheduleSceneId,
                                             prefkeys::kSelectedIntervalSceneId};
  return keys;
}

const char* storedKindName(const qv::Value& v) {
  switch (v.kind()) {
    case qv::Value::Kind::Null: return "null";
    case qv::Value::Kind::Bool: return "bool";
    case qv::Value::Kind::Int32:
    case qv::Value::Kind::Int64: return "int";
    case qv::Value::Kind::Double: return "double";
    case qv::Value::Kind::String: return "string";
    case qv::Value::Kind::Bytes: return "bytes";
    case qv::Value::Kind::List: return "list";
    case qv::Value::Kind::Map: return "map";
  }
  return "?";
}

// The store keeps one integer width; null, bool, int, double, string, lists and maps of those.
// Normalises in place (no copy of a large text); false for what the file cannot hold faithfully
// (bytes, non-finite doubles).
bool normalise(qv::Value& v) {
  switch (v.kind()) {
    case qv::Value::Kind::Int32: v = qv::Value(static_cast<int64_t>(v.asInt32())); return true;
    case qv::Value::Kind::Double: return std::isfinite(v.asDouble());
    case qv::Value::Kind::Bytes: return false;
    case qv::Value::Kind::List:
      for (auto& e : v.asList())
        if (!normalise(e)) return false;
      return true;
    case qv::Value::Kind::Map:
      for (auto& [k, e] : v.asMap())
        if (!normalise(e)) return false;
      return true;
    default: return true;
  }
}

PreferencesService*& instanceSlot() {
  static PreferencesService* p = nullptr;
  return p;
}

}  // namespace

PreferencesService& PreferencesService::instance() {
  auto& slot = instanceSlot();
  if (!slot) slot = new PreferencesService();  // lives until the process ends
  return *slot;
}

void PreferencesService::resetForTests() {
  auto& s = instance();
  s.writer_.stopAndForget();
  if (s.dirFd_ >= 0) ::close(s.dirFd_);
  s.dirFd_ = -1;
  s.open_ = false;
  s.fileBacked_ = false;
  s.demoMode_ = false;
  s.path_.clear();
  s.writer_.load({});
  s.migrationWarnings_.clear();
  s.openProblem_.reset();
  s.openNotice_ = StoreNotice();
  s.wrongKindKeys_.clear();
  s.wrongKindNotice_.clear();
  s.lastOutcome_ = 0;
  s.stopped_ = false;
  s.endHandled_ = false;
  s.stateDir_.clear();
}

namespace {

// A write killed half-way (power cut, kill -9) leaves the temporary file behind; the store itself
// is whole. The temporary is removed unless another process is writing the store right now:
// writers hold an exclusive lock on the store's folder while they write and rename.
void removeStaleTemporary(const QByteArray& temp, int dirFd) {
  if (::access(temp.constData(), F_OK) != 0 || dirFd < 0) return;
  if (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) return;  // being written (or no locks here): leave it
  if (::unlink(temp.constData()) == 0) {
    qv::Log::info("STARTUP", "PreferencesService: removed a temporary settings file left by an interrupted write");
  }
  ::flock(dirFd, LOCK_UN);
}

// Reads the whole store into `bytes`; answers why it cannot (the words follow the store's path in
// the log). Only a regular file is read: a FIFO would block the start for good (no window, no
// word), and a device or a folder is no store either; each is refused as an unreadable store is,
// and kept aside.
std::optional<std::string> readStoreFile(const QString& path, QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "cannot be read: " + std::string(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::string(S_ISDIR(st.st_mode) ? "is a folder, not a settings file" : "is not a regular file");
  }
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return "cannot be read: " + f.errorString().toStdString();
  }
  bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) return "cannot be read: " + f.errorString().toStdString();
  return std::nullopt;
}

// The copy of the show that the last run's forced quit kept, as its note in the state folder
// names it; the note is removed once read, so the copy is told once. None without a note, or when
// the copy it names is gone.
std::optional<std::string> takeKeptCopy(const QString& stateDir) {
  const QString note = stateDir + "/" + PreferencesService::kKeptCopyNoteName;
  if (!QFileInfo::exists(note) && !QFileInfo(note).isSymLink()) return std::nullopt;
  QByteArray bytes;
  const std::optional<std::string> unreadable = readStoreFile(note, bytes);
  ::unlink(QFile::encodeName(note).constData());
  if (unreadable) {
    qv::Log::console("PreferencesService: the note " + note.toStdString() + " " + *unreadable);
    return std::nullopt;
  }
  const std::string copy = QString::fromUtf8(bytes).trimmed().toStdString();
  struct stat st {};
  if (copy.empty() || ::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    qv::Log::console("PreferencesService: the kept copy of the show \"" + copy + "\" is gone");
    return std::nullopt;
  }
  return copy;
}

// A free name for a file kept beside `base`: base-<local date-time>, or base-<date-time>-N when
// taken. Formatted by the C library: at the process's exit Qt's time zone data may be gone.
QString freeName(const QString& base) {
  const time_t now = static_cast<time_t>(qv::Clock::instance().wallNowMs() / 1000);
  struct tm local {};
  char text[32] = "";
  if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  const QString stamp = QString::fromLatin1(text);
  QString name = base + "-" + stamp;
  for (int i = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++i)
    name = base + "-" + stamp + "-" + QString::number(i);
  return name;
}

}  // namespace

bool PreferencesService::initialize() {
  if (open_) return fileBacked_;
  hookTheEnd();
  // Taken now, as the data folder is: where a copy goes at the end is where this start looked.
  stateDir_ = qv::paths::stateDir();
  const std::optional<std::string> kept = takeKeptCopy(stateDir_);
  const bool backed = openStore();
  if (kept) {
    const std::string line =
        "The show could not be saved when Quorvel was last ended; a copy of it was kept as " + *kept;
    openProblem_ = openProblem_ ? *openProblem_ + ". " + line : line;
    openNotice_.keptCopyPath = *kept;
    openNotice_.storePath = path_.toStdString();
    openNotice_.text = openNotice_.text.empty() ? line : openNotice_.text + ". " + line;
    qv::Log::console("PreferencesService: " + line);
  }
  return backed;
}

bool PreferencesService::openStore() {
  const QString dir = qv::paths::dataDir();
  path_ = dir + "/" + kStoreFileName;
  writer_.load({});
  open_ = true;
  fileBacked_ = false;

  if (qv::makeFolders(dir)) {
    qv::Log::warning("STARTUP", "PreferencesService: cannot create the settings folder " + dir +
                                    " - settings are kept in memory for this run");
    openProblem_ = "Settings folder " + dir.toStdString() + " cannot be created; settings are not saved this run";
    openNotice_ =
        StoreNotice{StoreNotice::Problem::notSaved, dir.toStdString(), path_.toStdString(), {}, *openProblem_, {}};
    return false;
  }
  dirFd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  removeStaleTemporary(QFile::encodeName(path_) + ".tmp", dirFd_);

  if (!QFileInfo::exists(path_) && !QFileInfo(path_).isSymLink()) {
    fileBacked_ = true;
    startWriter();
    return true;
  }

  std::string problem;
  StoredValues loaded;
  QByteArray bytes;
  if (const auto failed = readStoreFile(path_, bytes)) {
    problem = *failed;
  } else {
    try {
      loaded = parseSettingsFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    } catch (const std::exception& e) {
      loaded.clear();
      problem = std::string("is not a readable settings store: ") + e.what();
    }
  }
  bytes.clear();
  if (problem.empty()) {
    writer_.load(std::move(loaded));
    fileBacked_ = true;
    startWriter();
    return true;
  }

  // Keep the unreadable file for the operator (or support) and start from the defaults.
  const QString aside = freeName(path_ + ".corrupt");
  const std::string what = "Settings store " + path_.toStdString() + " " + problem;
  StoreNotice::Problem kind;
  std::string noticePath;
  // Renamed in place, never copied: a copy would open what may be no file (a FIFO blocks).
  if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside).constData()) == 0) {
    openProblem_ = what + "; kept as " + aside.toStdString() + ", starting with default settings";
    kind = StoreNotice::Problem::keptAside;
    noticePath = aside.toStdString();
    fileBacked_ = true;
    startWriter();
  } else {
    // It cannot even be moved: never overwrite it; run on defaults in memory.
    openProblem_ = what + "; it could not be moved aside, so settings are not saved this run";
    kind = StoreNotice::Problem::notSaved;
    noticePath = path_.toStdString();
    fileBacked_ = false;
  }
  // The file log reports the problem itself once it starts (takeOpenProblem); the console has it now.
  qv::Log::console("PreferencesService: " + *openProblem_);
  openNotice_ = StoreNotice{kind, noticePath, path_.toStdString(), {}, *openProblem_, {}};
  return fileBacked_;
}

std::optional<std::string> PreferencesService::takeOpenProblem() { return std::exchange(openProblem_, std::nullopt); }

bool PreferencesService::isDemoNamespaceKey(const std::string& key) { return demoKeys().count(key) > 0; }

std::string PreferencesService::effectiveKey(const std::string& key) const {
  if (demoMode_ && isDemoNamespaceKey(key)) return prefkeys::kDemoPrefix + key;
  return key;
}

// Reads need no lock: only this (the GUI) thread changes values_.
const qv::Value* PreferencesService::findStored(const std::string& key) const {
  if (!open_) return nullptr;
  auto it = values_.find(effectiveKey(key));
  if (it == values_.end() || it->second->isNull()) return nullptr;
  return it->second.get();
}

// A value of another kind than the reader's (a hand-edited store) reads as unset: the program
// starts on the default rather than stopping at every start. Each key is logged once and named
// in the operator's notice.
const qv::Value* PreferencesService::findOfKind(const std::string& key, bool (*accepts)(const qv::Value&),
                                                const char* expected) const {
  const qv::Value* v = findStored(key);
  if (!v || accepts(*v)) return v;
  const std::string stored = effectiveKey(key);
  if (wrongKindKeys_.insert(stored).second) {
    const std::string found = storedKindName(*v);
    const auto withArticle = [](const std::string& kind) { return (kind == "int" ? "an " : "a ") + kind; };
    qv::Log::warning("SETTINGS", "Setting \"" + stored + "\" holds " + withArticle(found) + ", not " +
                                     withArticle(expected) + "; it is used as unset");
    wrongKindNotice_.push_back(stored);
  }
  return nullptr;
}

std::optional<std::string> PreferencesService::getString(const std::string& key) const {
  const qv::Value* v = findOfKind(
      key, [](const qv::Value& x) { return x.isString(); }, "string");
  if (!v) return std::nullopt;
  return v->asString();
}

std::optional<int64_t> PreferencesService::getInt(const std::string& key) const {
  const qv::Value* v = findOfKind(
      key, [](const qv::Value& x) { return x.isInt(); }, "int");
  if (!v) return std::nullopt;
  return *v->toInt64();
}

std::optional<double> PreferencesService::getDouble(const std::string& key) const {
  // A whole number written without a fraction ("window_width": 1280) is the same number.
  const qv::Value* v = findOfKind(
      key, [](const qv::Value& x) { return x.isNumber(); }, "double");
  if (!v) return std::nullopt;
  return *v->toDouble();
}

bool PreferencesService::getBool(const std::string& key, bool defaultValue) const {
  const qv::Value* v = findOfKind(
      key, [](const qv::Value& x) { return x.isBool(); }, "bool");
  if (!v) return defaultValue;
  return v->asBool();
}

std::optional<StoreNotice> PreferencesService::takeOperatorNotice() {
  StoreNotice notice = std::exchange(openNotice_, StoreNotice());
  if (!wrongKindNotice_.empty()) {
    notice.storePath = path_.toStdString();
    notice.wrongKindKeys = std::exchange(wrongKindNotice_, {});
    std::string keys;
    for (const auto& k : notice.wrongKindKeys) keys += (keys.empty() ? "" : ", ") + k;
    if (!notice.text.empty()) notice.text += ". ";
    notice.text +=
        "Some settings in " + path_.toStdString() + " hold a value of the wrong kind and are used as unset: " + keys;
  }
  if (notice.problem == StoreNotice::Problem::none && notice.wrongKindKeys.empty() && notice.keptCopyPath.empty())
    return std::nullopt;
  return notice;
}

std::optional<qv::Value> PreferencesService::getRaw(const std::string& key) const {
  if (!open_) return std::nullopt;
  auto it = values_.find(effectiveKey(key));
  if (it == values_.end()) return std::nullopt;
  return *it->second;
}

bool PreferencesService::containsKey(const std::string& key) const { return findStored(key) != nullptr; }

std::map<std::string, qv::Value> PreferencesService::snapshot() const {
  std::map<std::string, qv::Value> out;
  for (const auto& [k, v] : values_) out.emplace(k, *v);
  return out;
}

bool PreferencesService::restoreAbsent(const std::map<std::string, qv::Value>& values) {
  if (!open_) return false;
  writer_.change([&values](StoredValues& stored) {
    bool changedAny = false;
    for (const auto& [key, value] : values) {
      if (stored.count(key)) continue;
      stored.emplace(key, std::make_shared<const qv::Value>(value));
      changedAny = true;
    }
    return changedAny;
  });
  announceChange({});
  return true;
}

bool PreferencesService::setString(const std::string& key, std::string value) {
  return store(key, qv::Value(std::move(value)));
}
bool PreferencesService::setInt(const std::string& key, int64_t value) { return store(key, qv::Value(value)); }
bool PreferencesService::setDouble(const std::string& key, double value) { return store(key, qv::Value(value)); }
bool PreferencesService::setBool(const std::string& key, bool value) { return store(key, qv::Value(value)); }
bool PreferencesService::setRaw(const std::string& key, const qv::Value& value) { return store(key, value); }

bool PreferencesService::store(const std::string& key, qv::Value value) {
  if (!open_) return false;
  const char* kind = storedKindName(value);
  if (!normalise(value)) {
    qv::Log::warning("SETTINGS",
                     "PreferencesService: refused a value the store cannot hold for " + key + " (" + kind + ")");
    return false;
  }
  auto stored = std::make_shared<const qv::Value>(std::move(value));
  std::shared_ptr<const qv::Value> previous;  // released outside the lock
  writer_.change([&](StoredValues& values) {
    previous = std::exchange(values[effectiveKey(key)], std::move(stored));
    return true;
  });
  announceChange(key);
  return true;
}

bool PreferencesService::remove(const std::string& key) {
  if (!open_) return false;
  std::shared_ptr<const qv::Value> previous;  // released outside the lock
  const bool removed = writer_.change([&](StoredValues& values) {
    auto it = values.find(effectiveKey(key));
    if (it == values.end()) return false;
    previous = std::move(it->second);
    values.erase(it);
    return true;
  });
  if (removed) announceChange(key);
  return true;
}

bool PreferencesService::resetAll() {
  if (!open_) return false;
  StoredValues previous;  // released outside the lock
  writer_.change([&previous](StoredValues& values) {
    previous.swap(values);
    return true;
  });
  announceChange({});
  return true;
}

void PreferencesService::announceChange(const std::string& key) {
  // Most writes have nobody following them (positions, bookmarks): post nothing for those.
  if (changes_.listenerCount() > 0) changes_.add(key);
}

qv::Subscription PreferencesService::changeStream(std::function<void(const std::string& key)> fn) {
  return changes_.subscribe(std::move(fn));
}

void PreferencesService::beginBatch() { writer_.beginBatch(); }
void PreferencesService::endBatch() { writer_.endBatch(); }

PreferencesService::Batch::~Batch() {
  if (s_) s_->endBatch();
}

// ---- writing ----

void PreferencesService::hookTheEnd() {
  if (endHooked_) return;
  // The store is flushed when the application quits and when the process exits (a signal, the
  // session's end; the operator's close flushes and ends the process itself), and what cannot be
  // written then is kept elsewhere. Hooked whether the store is written to its file or not.
  endHooked_ = true;
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flushOrKeepCopy(); });
  std::atexit([] { instance().flushOrKeepCopy(); });
}

void PreferencesService::startWriter() {
  writer_.setOutcomeListener([this](int error) {
    const int before = saveError();
    lastOutcome_ = error;
    if (saveError() != before) saveErrors_.add(saveError());
  });
  writer_.start(path_, dirFd_);
}

int PreferencesService::saveError() const {
  if (!open_) return 0;
  if (stopped_) return kWritingStopped;
  if (!fileBacked_) return kNotBackedByFile;
  return lastOutcome_;
}

qv::Subscription PreferencesService::saveErrorStream(std::function<void(int error)> fn) {
  return saveErrors_.subscribe(std::move(fn));
}

bool PreferencesService::writeAgainIfNeeded() { return isFileBacked() && writer_.writeAgainIfNeeded(); }

QCoro::Task<int> PreferencesService::writeAgain() {
  writeAgainIfNeeded();
  const int error = co_await writeError();
  co_return error;
}

QCoro::Task<int> PreferencesService::writeAll() {
  if (!isFileBacked()) co_return saveError();
  writer_.writeAll();
  const int error = co_await writeError();
  co_return error;
}

void PreferencesService::resumeWriting() {
  if (!open_ || !stopped_) return;
  stopped_ = false;
  // Until the first write's outcome arrives the show is not known to be on disk: the outcome
  // listener then tells the change from "stopped" to what that write did.
  lastOutcome_ = kWritingStopped;
  // The folder the lock was taken back in, which may not be the one opened at the start.
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = ::open(QFile::encodeName(QFileInfo(path_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  qv::Log::warning("SETTINGS", "PreferencesService: the data folder is this run's again; the settings store " +
                                   path_.toStdString() + " is written with everything this run holds");
  writer_.restart(path_, dirFd_);
}

void PreferencesService::stopWriting() {
  if (!open_ || stopped_) return;
  const int before = saveError();
  stopped_ = true;
  writer_.abandon();
  qv::Log::warning("SETTINGS", "PreferencesService: another instance holds the data folder; the settings store " +
                                   path_.toStdString() + " is no longer written by this run");
  if (saveError() != before) saveErrors_.add(saveError());
}

void PreferencesService::whenWritten(std::function<void(bool ok)> done) {
  whenWrittenWithError([done = std::move(done)](int error) { done(error == 0); });
}

void PreferencesService::whenWrittenWithError(std::function<void(int error)> done) {
  if (!isFileBacked()) {
    done(kNotBackedByFile);
    return;
  }
  writer_.whenWritten(std::move(done));
}

QCoro::Task<bool> PreferencesService::written() {
  qv::OneShot<bool> done;
  whenWritten([done](bool ok) mutable { done.complete(ok); });
  const bool ok = co_await done;
  co_return ok;
}

QCoro::Task<std::optional<std::string>> PreferencesService::writeFailure() {
  qv::OneShot<int> done;
  whenWrittenWithError([done](int error) mutable { done.complete(error); });
  const int error = co_await done;
  if (error == 0) co_return std::nullopt;
  co_return writeErrorText(error);
}

QCoro::Task<int> PreferencesService::writeError() {
  qv::OneShot<int> done;
  whenWrittenWithError([done](int error) mutable { done.complete(error); });
  const int error = co_await done;
  co_return error;
}

std::string PreferencesService::writeErrorText(int error) {
  switch (error) {
    case kNotBackedByFile: return "the settings store is not saved to its file this run";
    case kWritingStopped: return "another instance of Quorvel uses the data folder";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the device is read-only";
    case EACCES:
    case EPERM: return "permission denied";
    default: break;
  }
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool PreferencesService::flush() {
  if (!isFileBacked()) return false;
  return writer_.flush();
}

std::optional<QString> PreferencesService::flushOrKeepCopy() {
  if (!open_ || endHandled_) return std::nullopt;
  endHandled_ = true;
  if (isFileBacked() && flush()) return std::nullopt;
  // The outcome of the flush's own write is not on this thread yet: the writer has it.
  const int error = isFileBacked() ? writer_.lastWriteError() : saveError();
  const std::string why = "the show could not be saved (" +
                          (error != 0 ? writeErrorText(error) : std::string("a change was still open")) +
                          ") as the program was told to end";
  const QString folder = stateDir_;
  const QString copy = freeName(folder + "/" + kStoreFileName + ".unsaved");
  std::optional<qv::WriteFailure> failed = qv::makeFolders(folder);
  if (!failed) failed = qv::replaceWholeFile(copy, QByteArray::fromStdString(settingsFileText(values_)));
  // The console too: the file log is in the data folder, which may be what cannot be written.
  if (failed) {
    const std::string line = "PreferencesService: " + why + ", and no copy of it could be kept in " +
                             folder.toStdString() + ": " + failed->text +
                             "; what this run changed since the last save is lost";
    qv::Log::error("SETTINGS", line);
    qv::Log::console(line);
    return std::nullopt;
  }
  const std::string line = "PreferencesService: " + why + "; a copy of it was kept as " + copy.toStdString();
  qv::Log::warning("SETTINGS", line);
  qv::Log::console(line);
  // The next start tells the operator where it is.
  const QString note = folder + "/" + kKeptCopyNoteName;
  if (auto noteFailed = qv::replaceWholeFile(note, copy.toUtf8()))
    qv::Log::warning("SETTINGS", "PreferencesService: the note " + note.toStdString() + " cannot be written (" +
                                     noteFailed->text + "); the next start will not tell of the copy");
  return copy;
}

bool PreferencesService::lastWriteOk() const { return writer_.lastWriteOk(); }

uint64_t PreferencesService::completedWrites() const { return writer_.completedWrites(); }

LocalPreferences PreferencesService::local() { return LocalPreferences(*this); }
DevicePreferences PreferencesService::device() { return DevicePreferences(*this); }
CloudPreferences PreferencesService::cloud() { return CloudPreferences(*this); }

void PreferencesService::runMigrations(double scaleFactor) {
  if (!open_) throw std::logic_error("PreferencesService.runMigrations called before initialize");

  auto literal = [this](const std::string& key) -> qv::Value {
    auto it = values_.find(key);
    return it == values_.end() ? qv::Value() : *it->second;
  };
  int64_t stored = 0;
  if (auto n = literal(prefkeys::kPrefsSchemaVersion).toInt64()) stored = *n;
  if (stored >= kSchemaVersion) {
    migrationWarnings_.clear();
    return;
  }

  // Literal names: the demo twins are migrated as themselves, whatever demo mode says.
  static const char* const kKeys[] = {
      prefkeys::kPrefsSchemaVersion,   prefkeys::kCanvasExtensionLeft,   prefkeys::kCanvasExtensionTop,
      prefkeys::kCanvasExtensionRight, prefkeys::kCanvasExtensionBottom, "fake_canvas_extension_left",
      "fake_canvas_extension_top",     "fake_canvas_extension_right",    "fake_canvas_extension_bottom"};
  MigrationData data = MigrationData::object();
  for (const char* k : kKeys) data[k] = storedValueToJson(literal(k));

  MigrationRegistry registry({std::make_shared<PrefsV0ToV1Migration>(kPlatformWord, scaleFactor)});
  MigrationResult result = registry.migrate(data, static_cast<int>(stored), static_cast<int>(kSchemaVersion));

  {
    // Migrated values and the new version are written together.
    auto b = batch();
    writer_.change([&result](StoredValues& values) {
      for (const auto& [k, v] : result.data.items()) {
        if (k == prefkeys::kPrefsSchemaVersion) continue;
        if (v.is_null()) {
          values.erase(k);
        } else {
          values[k] = std::make_shared<const qv::Value>(storedValueFromJson(v));
        }
      }
      auto version = result.data.find(prefkeys::kPrefsSchemaVersion);
      int64_t newVersion = (version != result.data.end() && version->is_number_integer()) ? version->get<int64_t>() : 1;
      values[prefkeys::kPrefsSchemaVersion] = std::make_shared<const qv::Value>(qv::Value(newVersion));
      return true;
    });
  }
  migrationWarnings_ = std::move(result.warnings);
}

std::vector<MigrationWarning> PreferencesService::consumeMigrationWarnings() {
  return std::exchange(migrationWarnings_, {});
}

}  // namespace quorvel
