#include "app/core/preferences/preferences_service.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

#include "app/core/migrations/migration_registry.h"
#include "app/core/migrations/prefs_v0_to_v1_migration.h"
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/utils/bounded_json.h"
#include "app/core/utils/platform_utils.h"
#include "engine/clock.h"
#include "engine/paths.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kFormatName = "quorvel_preferences";
constexpr int kFormatVersion = 1;

const std::set<std::string>& demoKeys() {
  static const std::set<std::string> keys = {
      prefkeys::kDisplayMode,          prefkeys::kLastVideoPaths,          prefkeys::kAudioEnabledGlobal,
      prefkeys::kAudioEnabledPerDisplay, prefkeys::kCanvasExtensionLeft,   prefkeys::kCanvasExtensionTop,
      prefkeys::kCanvasExtensionRight, prefkeys::kCanvasExtensionBottom,   prefkeys::kShowGlobalCanvasPreview,
      prefkeys::kScheduleData,         prefkeys::kSelectedScheduleDayType, prefkeys::kSelectedScheduleSceneId,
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
// Returns false for what the file cannot hold faithfully (bytes, non-finite doubles).
bool normalise(const qv::Value& in, qv::Value& out) {
  switch (in.kind()) {
    case qv::Value::Kind::Int32: out = qv::Value(static_cast<int64_t>(in.asInt32())); return true;
    case qv::Value::Kind::Double:
      if (!std::isfinite(in.asDouble())) return false;
      out = in;
      return true;
    case qv::Value::Kind::Bytes: return false;
    case qv::Value::Kind::List: {
      qv::ValueList l;
      for (const auto& e : in.asList()) {
        qv::Value n;
        if (!normalise(e, n)) return false;
        l.push_back(std::move(n));
      }
      out = qv::Value(std::move(l));
      return true;
    }
    case qv::Value::Kind::Map: {
      qv::ValueMap m;
      for (const auto& [k, e] : in.asMap()) {
        qv::Value n;
        if (!normalise(e, n)) return false;
        m.emplace(k, std::move(n));
      }
      out = qv::Value(std::move(m));
      return true;
    }
    default: out = in; return true;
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

PreferenceTypeError::PreferenceTypeError(const std::string& key, const char* expected, const qv::Value& found)
    : std::runtime_error("Preference '" + key + "' holds a " + storedKindName(found) + ", not a " + expected),
      key_(key) {}

PreferencesService& PreferencesService::instance() {
  auto& slot = instanceSlot();
  if (!slot) slot = new PreferencesService();  // lives until the process ends
  return *slot;
}

void PreferencesService::resetForTests() {
  auto& s = instance();
  s.open_ = false;
  s.fileBacked_ = false;
  s.demoMode_ = false;
  s.dirty_ = false;
  s.lastWriteOk_ = true;
  s.batchDepth_ = 0;
  s.path_.clear();
  s.values_.clear();
  s.migrationWarnings_.clear();
  s.openProblem_.reset();
}

bool PreferencesService::initialize() {
  if (open_) return fileBacked_;
  const QString dir = qv::paths::dataDir();
  path_ = dir + "/" + kStoreFileName;
  values_.clear();
  open_ = true;
  fileBacked_ = false;

  if (!QDir().mkpath(dir)) {
    qWarning().noquote() << "PreferencesService: cannot create the settings folder" << dir
                         << "- settings are kept in memory for this run";
    openProblem_ = "Settings folder " + dir.toStdString() + " cannot be created; settings are not saved this run";
    return false;
  }
  QFile f(path_);
  if (!f.exists()) {
    fileBacked_ = true;
    return true;
  }

  std::string problem;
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
      for (const auto& [k, v] : values->items()) values_.emplace(k, fromJson(v));
    } catch (const std::exception& e) {
      values_.clear();
      problem = std::string("is not a readable settings store: ") + e.what();
    }
  }
  if (problem.empty()) {
    fileBacked_ = true;
    return true;
  }

  // Keep the unreadable file for the operator (or support) and start from the defaults.
  const QString stamp = QDateTime::fromMSecsSinceEpoch(qv::Clock::instance().wallNowMs()).toString("yyyyMMdd-HHmmss");
  QString aside = path_ + ".corrupt-" + stamp;
  for (int i = 1; QFile::exists(aside); ++i) aside = path_ + ".corrupt-" + stamp + "-" + QString::number(i);
  const std::string what = "Settings store " + path_.toStdString() + " " + problem;
  if (QFile::rename(path_, aside)) {
    openProblem_ = what + "; kept as " + aside.toStdString() + ", starting with default settings";
    fileBacked_ = true;
  } else {
    // It cannot even be moved: never overwrite it; run on defaults in memory.
    openProblem_ = what + "; it could not be moved aside, so settings are not saved this run";
    fileBacked_ = false;
  }
  qWarning().noquote() << "PreferencesService:" << QString::fromStdString(*openProblem_);
  return fileBacked_;
}

std::optional<std::string> PreferencesService::takeOpenProblem() { return std::exchange(openProblem_, std::nullopt); }

bool PreferencesService::isDemoNamespaceKey(const std::string& key) { return demoKeys().count(key) > 0; }

std::string PreferencesService::effectiveKey(const std::string& key) const {
  if (demoMode_ && isDemoNamespaceKey(key)) return prefkeys::kDemoPrefix + key;
  return key;
}

const qv::Value* PreferencesService::findStored(const std::string& key) const {
  if (!open_) return nullptr;
  auto it = values_.find(effectiveKey(key));
  if (it == values_.end() || it->second.isNull()) return nullptr;
  return &it->second;
}

std::optional<std::string> PreferencesService::getString(const std::string& key) const {
  const qv::Value* v = findStored(key);
  if (!v) return std::nullopt;
  if (!v->isString()) throw PreferenceTypeError(key, "string", *v);
  return v->asString();
}

std::optional<int64_t> PreferencesService::getInt(const std::string& key) const {
  const qv::Value* v = findStored(key);
  if (!v) return std::nullopt;
  if (!v->isInt()) throw PreferenceTypeError(key, "int", *v);
  return *v->toInt64();
}

std::optional<double> PreferencesService::getDouble(const std::string& key) const {
  const qv::Value* v = findStored(key);
  if (!v) return std::nullopt;
  if (!v->isDouble()) throw PreferenceTypeError(key, "double", *v);
  return v->asDouble();
}

bool PreferencesService::getBool(const std::string& key, bool defaultValue) const {
  const qv::Value* v = findStored(key);
  if (!v) return defaultValue;
  if (!v->isBool()) throw PreferenceTypeError(key, "bool", *v);
  return v->asBool();
}

std::optional<qv::Value> PreferencesService::getRaw(const std::string& key) const {
  if (!open_) return std::nullopt;
  auto it = values_.find(effectiveKey(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool PreferencesService::containsKey(const std::string& key) const { return findStored(key) != nullptr; }

bool PreferencesService::setString(const std::string& key, const std::string& value) { return store(key, qv::Value(value)); }
bool PreferencesService::setInt(const std::string& key, int64_t value) { return store(key, qv::Value(value)); }
bool PreferencesService::setDouble(const std::string& key, double value) { return store(key, qv::Value(value)); }
bool PreferencesService::setBool(const std::string& key, bool value) { return store(key, qv::Value(value)); }
bool PreferencesService::setRaw(const std::string& key, const qv::Value& value) { return store(key, value); }

bool PreferencesService::store(const std::string& key, qv::Value value) {
  if (!open_) return false;
  qv::Value normal;
  if (!normalise(value, normal)) {
    qWarning().noquote() << "PreferencesService: refused a value the store cannot hold for"
                         << QString::fromStdString(key) << "(" << storedKindName(value) << ")";
    return false;
  }
  values_[effectiveKey(key)] = std::move(normal);
  dirty_ = true;
  return commit();
}

bool PreferencesService::remove(const std::string& key) {
  if (!open_) return false;
  if (values_.erase(effectiveKey(key)) == 0) return true;
  dirty_ = true;
  return commit();
}

bool PreferencesService::resetAll() {
  if (!open_) return false;
  values_.clear();
  dirty_ = true;
  return commit();
}

PreferencesService::Batch::~Batch() {
  if (!s_) return;
  if (--s_->batchDepth_ == 0) s_->commit();
}

bool PreferencesService::commit() {
  if (batchDepth_ > 0) return true;  // written when the batch ends
  if (!dirty_) return lastWriteOk_;
  dirty_ = false;
  lastWriteOk_ = fileBacked_ && writeFile();
  return lastWriteOk_;
}

bool PreferencesService::writeFile() {
  Json root = Json::object();
  root["format"] = kFormatName;
  root["formatVersion"] = kFormatVersion;
  Json values = Json::object();
  for (const auto& [k, v] : values_) values[k] = toJson(v);
  root["values"] = std::move(values);
  const std::string text = root.dump(2) + "\n";

  // Written beside the store and renamed over it: a reader (or the next start after a crash or
  // a full disk) sees either the old store or the new one, never a half-written file.
  const QByteArray target = QFile::encodeName(path_);
  const QByteArray temp = target + ".tmp";
  int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    qWarning().noquote() << "PreferencesService: cannot write settings:" << std::strerror(errno);
    return false;
  }
  bool ok = writeAll(fd, text) && ::fdatasync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.constData(), target.constData()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.constData());
    qWarning().noquote() << "PreferencesService: cannot write settings:" << std::strerror(err);
  }
  return ok;
}

LocalPreferences PreferencesService::local() { return LocalPreferences(*this); }
DevicePreferences PreferencesService::device() { return DevicePreferences(*this); }
CloudPreferences PreferencesService::cloud() { return CloudPreferences(*this); }

void PreferencesService::runMigrations(double scaleFactor) {
  if (!open_) throw std::logic_error("PreferencesService.runMigrations called before initialize");

  auto literal = [this](const std::string& key) -> qv::Value {
    auto it = values_.find(key);
    return it == values_.end() ? qv::Value() : it->second;
  };
  int64_t stored = 0;
  if (auto n = literal(prefkeys::kPrefsSchemaVersion).toInt64()) stored = *n;
  if (stored >= kSchemaVersion) {
    migrationWarnings_.clear();
    return;
  }

  // Literal names: the demo twins are migrated as themselves, whatever demo mode says.
  static const char* const kKeys[] = {
      prefkeys::kPrefsSchemaVersion,       prefkeys::kCanvasExtensionLeft,       prefkeys::kCanvasExtensionTop,
      prefkeys::kCanvasExtensionRight,     prefkeys::kCanvasExtensionBottom,     "fake_canvas_extension_left",
      "fake_canvas_extension_top",         "fake_canvas_extension_right",        "fake_canvas_extension_bottom"};
  MigrationData data = MigrationData::object();
  for (const char* k : kKeys) data[k] = toJson(literal(k));

  MigrationRegistry registry({std::make_shared<PrefsV0ToV1Migration>(kPlatformWord, scaleFactor)});
  MigrationResult result = registry.migrate(data, static_cast<int>(stored), static_cast<int>(kSchemaVersion));

  {
    auto b = batch();
    for (const auto& [k, v] : result.data.items()) {
      if (k == prefkeys::kPrefsSchemaVersion) continue;
      if (v.is_null()) {
        if (values_.erase(k)) dirty_ = true;
      } else {
        values_[k] = fromJson(v);
        dirty_ = true;
      }
    }
    auto version = result.data.find(prefkeys::kPrefsSchemaVersion);
    int64_t newVersion = (version != result.data.end() && version->is_number_integer()) ? version->get<int64_t>() : 1;
    values_[prefkeys::kPrefsSchemaVersion] = qv::Value(newVersion);
    dirty_ = true;
  }
  migrationWarnings_ = std::move(result.warnings);
}

std::vector<MigrationWarning> PreferencesService::consumeMigrationWarnings() {
  return std::exchange(migrationWarnings_, {});
}

}  // namespace quorvel
