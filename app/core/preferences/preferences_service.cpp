#include "app/core/preferences/preferences_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "app/core/migrations/migration_registry.h"
#include "app/core/migrations/prefs_v0_to_v1_migration.h"
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/utils/bounded_json.h"
#include "app/core/utils/platform_utils.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/one_shot.h"
#include "engine/paths.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kFormatName = "quorvel_preferences";
constexpr int kFormatVersion = 1;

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

Json toJson(const qv::Value& v) {
  switch (v.kind()) {
    case qv::Value::Kind::Null: return nullptr;
    case qv::Value::Kind::Bool: return v.asBool();
    case qv::Value::Kind::Int32: return static_cast<int64_t>(v.asInt32());
    case qv::Value::Kind::Int64: return v.asInt64();
    case qv::Value::Kind::Double: return v.asDouble();  // written with a fraction: stays a double
    case qv::Value::Kind::String: return v.asString();
    case qv::Value::Kind::Bytes: return nullptr;  // refused by normalise
    case qv::Value::Kind::List: {
      Json a = Json::array();
      for (const auto& e : v.asList()) a.push_back(toJson(e));
      return a;
    }
    case qv::Value::Kind::Map: {
      Json o = Json::object();
      for (const auto& [k, e] : v.asMap()) o[k] = toJson(e);
      return o;
    }
  }
  return nullptr;
}

qv::Value fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return qv::Value(j.get<bool>());
    case Json::value_t::number_integer: return qv::Value(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return qv::Value(static_cast<int64_t>(u));
      return qv::Value(static_cast<double>(u));
    }
    case Json::value_t::number_float: return qv::Value(j.get<double>());
    case Json::value_t::string: return qv::Value(j.get<std::string>());
    case Json::value_t::array: {
      qv::ValueList l;
      for (const auto& e : j) l.push_back(fromJson(e));
      return qv::Value(std::move(l));
    }
    case Json::value_t::object: {
      qv::ValueMap m;
      for (const auto& [k, e] : j.items()) m.emplace(k, fromJson(e));
      return qv::Value(std::move(m));
    }
    default: return qv::Value();
  }
}

PreferencesService*& instanceSlot() {
  static PreferencesService* p = nullptr;
  return p;
}

bool writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PreferencesService& PreferencesService::instance() {
  auto& slot = instanceSlot();
  if (!slot) slot = new PreferencesService();  // lives until the process ends
  return *slot;
}

void PreferencesService::resetForTests() {
  auto& s = instance();
  s.stopWriter();
  int error;
  uint64_t upTo;
  {
    std::lock_guard lk(s.mutex_);
    error = s.lastWriteOk_ ? 0 : s.lastWriteError_;
    upTo = s.writtenSeq_;
  }
  s.resolveWaiters(upTo, error);
  s.resolveWaiters(UINT64_MAX, kNotBackedByFile);  // changes never written (an unfinished batch)
  ++s.generation_;                                 // completions still queued for the old store are ignored
  if (s.dirFd_ >= 0) ::close(s.dirFd_);
  std::lock_guard lk(s.mutex_);
  s.dirFd_ = -1;
  s.open_ = false;
  s.fileBacked_ = false;
  s.demoMode_ = false;
  s.path_.clear();
  s.values_.clear();
  s.batchDepth_ = 0;
  s.changeSeq_ = s.takenSeq_ = s.writtenSeq_ = 0;
  s.retry_ = false;
  s.writing_ = false;
  s.writerIdle_ = false;
  s.lastWriteOk_ = true;
  s.lastWriteError_ = 0;
  s.writes_ = 0;
  s.migrationWarnings_.clear();
  s.openProblem_.reset();
  s.openNotice_ = StoreNotice();
  s.wrongKindKeys_.clear();
  s.wrongKindNotice_.clear();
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

}  // namespace

bool PreferencesService::initialize() {
  if (open_) return fileBacked_;
  const QString dir = qv::paths::dataDir();
  path_ = dir + "/" + kStoreFileName;
  {
    std::lock_guard lk(mutex_);
    values_.clear();
  }
  open_ = true;
  fileBacked_ = false;

  if (!QDir().mkpath(dir)) {
    qv::Log::warning("STARTUP", "PreferencesService: cannot create the settings folder " + dir +
                                    " - settings are kept in memory for this run");
    openProblem_ = "Settings folder " + dir.toStdString() + " cannot be created; settings are not saved this run";
    openNotice_ =
        StoreNotice{StoreNotice::Problem::notSaved, dir.toStdString(), path_.toStdString(), {}, *openProblem_};
    return false;
  }
  dirFd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  removeStaleTemporary(QFile::encodeName(path_) + ".tmp", dirFd_);

  QFile f(path_);
  if (!f.exists()) {
    fileBacked_ = true;
    startWriter();
    return true;
  }

  std::string problem;
  Values loaded;
  if (!f.open(QIODevice::ReadOnly)) {
    problem = "cannot be read: " + f.errorString().toStdString();
  } else {
    const QByteArray bytes = f.readAll();
    f.close();
    try {
      Json root = parseBoundedJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
      if (!root.is_object()) throw std::runtime_error("the top level is not an object");
      auto values = root.find("values");
      if (values == root.end() || !values->is_object()) throw std::runtime_error("no \"values\" object");
      for (const auto& [k, v] : values->items()) loaded.emplace(k, std::make_shared<const qv::Value>(fromJson(v)));
    } catch (const std::exception& e) {
      loaded.clear();
      problem = std::string("is not a readable settings store: ") + e.what();
    }
  }
  if (problem.empty()) {
    {
      std::lock_guard lk(mutex_);
      values_ = std::move(loaded);
    }
    fileBacked_ = true;
    startWriter();
    return true;
  }

  // Keep the unreadable file for the operator (or support) and start from the defaults.
  const QString stamp = QDateTime::fromMSecsSinceEpoch(qv::Clock::instance().wallNowMs()).toString("yyyyMMdd-HHmmss");
  QString aside = path_ + ".corrupt-" + stamp;
  for (int i = 1; QFile::exists(aside); ++i) aside = path_ + ".corrupt-" + stamp + "-" + QString::number(i);
  const std::string what = "Settings store " + path_.toStdString() + " " + problem;
  StoreNotice::Problem kind;
  std::string noticePath;
  if (QFile::rename(path_, aside)) {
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
  openNotice_ = StoreNotice{kind, noticePath, path_.toStdString(), {}, *openProblem_};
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
  if (notice.problem == StoreNotice::Problem::none && notice.wrongKindKeys.empty()) return std::nullopt;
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
  bool wake = false;
  {
    std::lock_guard lk(mutex_);
    bool changedAny = false;
    for (const auto& [key, value] : values) {
      if (values_.count(key)) continue;
      values_.emplace(key, std::make_shared<const qv::Value>(value));
      changedAny = true;
    }
    if (changedAny) {
      ++changeSeq_;
      wake = takeWakeLocked();
    }
  }
  if (wake) wake_.notify_one();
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
  bool wake;
  {
    std::lock_guard lk(mutex_);
    auto& slot = values_[effectiveKey(key)];
    previous = std::exchange(slot, std::move(stored));
    ++changeSeq_;
    wake = takeWakeLocked();
  }
  if (wake) wake_.notify_one();
  announceChange(key);
  return true;
}

bool PreferencesService::remove(const std::string& key) {
  if (!open_) return false;
  std::shared_ptr<const qv::Value> previous;
  bool wake;
  {
    std::lock_guard lk(mutex_);
    auto it = values_.find(effectiveKey(key));
    if (it == values_.end()) return true;
    previous = std::move(it->second);
    values_.erase(it);
    ++changeSeq_;
    wake = takeWakeLocked();
  }
  if (wake) wake_.notify_one();
  announceChange(key);
  return true;
}

bool PreferencesService::resetAll() {
  if (!open_) return false;
  Values previous;
  bool wake;
  {
    std::lock_guard lk(mutex_);
    previous.swap(values_);
    ++changeSeq_;
    wake = takeWakeLocked();
  }
  if (wake) wake_.notify_one();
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

bool PreferencesService::takeWakeLocked() {
  // Outside a batch the writer may take the change now (a batch wakes it when it ends). A
  // writer that is busy looks for new changes when it finishes, and one wake-up is enough for
  // any number of changes: setters stay free of system calls while the writer works.
  if (!fileBacked_ || batchDepth_ > 0 || !writerIdle_ || changeSeq_ <= takenSeq_) return false;
  writerIdle_ = false;
  return true;
}

void PreferencesService::beginBatch() {
  std::lock_guard lk(mutex_);
  ++batchDepth_;
}

void PreferencesService::endBatch() {
  bool wake;
  {
    std::lock_guard lk(mutex_);
    --batchDepth_;
    wake = takeWakeLocked();
  }
  if (wake) wake_.notify_one();
}

PreferencesService::Batch::~Batch() {
  if (s_) s_->endBatch();
}

// ---- writing ----

void PreferencesService::startWriter() {
  if (!context_) {
    // Lives on this (the GUI) thread for the life of the process: write completions are posted
    // to it, and the application's quit flushes through it.
    context_ = new QObject();
    if (auto* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, context_, [this] {
        if (open_ && fileBacked_) flush();
      });
    }
    std::atexit([] {
      auto& p = instance();
      if (p.open_ && p.fileBacked_) p.flush();
    });
  }
  {
    std::lock_guard lk(mutex_);
    stopping_ = false;
  }
  writer_ = std::thread(
      [this, path = path_, dirFd = dirFd_, generation = generation_] { writerLoop(path, dirFd, generation); });
}

void PreferencesService::stopWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lk(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();  // the loop writes what is pending before it ends
}

void PreferencesService::writerLoop(const QString& path, int dirFd, uint64_t generation) {
  std::unique_lock lk(mutex_);
  for (;;) {
    const auto hasWork = [this] { return (changeSeq_ > takenSeq_ || retry_) && batchDepth_ == 0; };
    // Marked idle each time it goes to sleep: a wake-up that finds nothing to do (a new batch
    // began in the meantime) must leave the writer wakeable by the next change.
    while (!stopping_ && !hasWork()) {
      writerIdle_ = true;
      wake_.wait(lk);
    }
    writerIdle_ = false;
    if (!hasWork()) break;  // stopping, nothing (complete) left to write
    // Everything changed up to now goes into this one write; later changes into the next.
    Values values = values_;
    const uint64_t seq = changeSeq_;
    takenSeq_ = seq;
    retry_ = false;
    writing_ = true;
    lk.unlock();
    const int error = writeFile(path, dirFd, values);
    const bool ok = error == 0;
    values.clear();
    lk.lock();
    writing_ = false;
    writtenSeq_ = seq;
    lastWriteOk_ = ok;
    lastWriteError_ = error;
    ++writes_;
    written_.notify_all();
    if (QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          context_,
          [this, seq, error, generation] {
            if (generation == generation_) resolveWaiters(seq, error);
          },
          Qt::QueuedConnection);
    }
  }
}

void PreferencesService::resolveWaiters(uint64_t upTo, int error) {
  std::vector<std::function<void(int)>> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->first <= upTo) {
      ready.push_back(std::move(it->second));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : ready) done(error);
}

void PreferencesService::whenWritten(std::function<void(bool ok)> done) {
  whenWrittenWithError([done = std::move(done)](int error) { done(error == 0); });
}

void PreferencesService::whenWrittenWithError(std::function<void(int error)> done) {
  if (!open_ || !fileBacked_) {
    done(kNotBackedByFile);
    return;
  }
  uint64_t target;
  bool ready;
  int error;
  {
    std::lock_guard lk(mutex_);
    target = changeSeq_;
    ready = writtenSeq_ >= target && !retry_ && !writing_;
    error = lastWriteOk_ ? 0 : lastWriteError_;
  }
  if (ready) {
    done(error);
    return;
  }
  waiters_.emplace_back(target, std::move(done));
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
  if (!open_ || !fileBacked_ || !writer_.joinable()) return false;
  bool ok;
  int error;
  uint64_t upTo;
  {
    std::unique_lock lk(mutex_);
    if (batchDepth_ > 0) {
      qv::Log::warning("SETTINGS", "PreferencesService: flush() inside a batch; the batch is written when it ends");
      return false;
    }
    // After a failed write memory and disk differ although nothing changed since: write again.
    if (writtenSeq_ == changeSeq_ && !writing_ && !lastWriteOk_) retry_ = true;
    const uint64_t target = changeSeq_;
    wake_.notify_one();
    written_.wait(lk, [&] { return writtenSeq_ >= target && !retry_ && !writing_; });
    ok = lastWriteOk_;
    error = ok ? 0 : lastWriteError_;
    upTo = writtenSeq_;
  }
  resolveWaiters(upTo, error);
  return ok;
}

bool PreferencesService::lastWriteOk() const {
  std::lock_guard lk(mutex_);
  return lastWriteOk_;
}

uint64_t PreferencesService::completedWrites() const {
  std::lock_guard lk(mutex_);
  return writes_;
}

int PreferencesService::writeFile(const QString& path, int dirFd, const Values& values) {
  Json root = Json::object();
  root["format"] = kFormatName;
  root["formatVersion"] = kFormatVersion;
  Json out = Json::object();
  for (const auto& [k, v] : values) out[k] = toJson(*v);
  root["values"] = std::move(out);
  const std::string text = root.dump(2) + "\n";

  // Written beside the store and renamed over it: a reader (or the next start after a crash or
  // a full disk) sees either the old store or the new one, never a half-written file. The lock
  // on the folder tells another starting instance that the temporary file is in use.
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temp = target + ".tmp";
  const bool locked = dirFd >= 0 && ::flock(dirFd, LOCK_EX) == 0;
  bool ok = false;
  int err = 0;
  int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = errno;
  } else {
    ok = writeAll(fd, text) && ::fdatasync(fd) == 0;
    if (!ok) err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) ::unlink(temp.constData());
  }
  if (locked) ::flock(dirFd, LOCK_UN);
  if (ok) return 0;
  qv::Log::warning("SETTINGS", std::string("PreferencesService: cannot write settings: ") + std::strerror(err));
  return err != 0 ? err : EIO;
}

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
  for (const char* k : kKeys) data[k] = toJson(literal(k));

  MigrationRegistry registry({std::make_shared<PrefsV0ToV1Migration>(kPlatformWord, scaleFactor)});
  MigrationResult result = registry.migrate(data, static_cast<int>(stored), static_cast<int>(kSchemaVersion));

  {
    // Migrated values and the new version are written together.
    auto b = batch();
    std::lock_guard lk(mutex_);
    for (const auto& [k, v] : result.data.items()) {
      if (k == prefkeys::kPrefsSchemaVersion) continue;
      if (v.is_null()) {
        values_.erase(k);
      } else {
        values_[k] = std::make_shared<const qv::Value>(fromJson(v));
      }
    }
    auto version = result.data.find(prefkeys::kPrefsSchemaVersion);
    int64_t newVersion = (version != result.data.end() && version->is_number_integer()) ? version->get<int64_t>() : 1;
    values_[prefkeys::kPrefsSchemaVersion] = std::make_shared<const qv::Value>(qv::Value(newVersion));
    ++changeSeq_;
  }
  migrationWarnings_ = std::move(result.warnings);
}

std::vector<MigrationWarning> PreferencesService::consumeMigrationWarnings() {
  return std::exchange(migrationWarnings_, {});
}

}  // namespace quorvel
