/*
 * Holds the sync code's log data and its settings access. Log data is a small list of key and
 * value pairs that keeps insertion order; it is printed as text for the console or converted value
 * by value for the program's log file. The in-memory settings return a value only when its stored
 * type matches the getter. The preference helpers work on any settings object, supply the
 * defaults, and in two cases store a generated value on first use.
 */
#include "app/core/sync/sync_ports.h"

#include <QtCore/QSysInfo>
#include <QtCore/QUuid>

#include "engine/log.h"

namespace quorvel {

namespace {
QString dataText(const SyncLogData& data) {
  // Empty data adds nothing, not even braces; otherwise the leading space separates it from the
  // message, as in " {a=1, b=2}".
  if (data.isEmpty()) return {};
  QStringList parts;
  for (const auto& [key, value] : data) parts << key + "=" + value.toString();
  return " {" + parts.join(", ") + "}";
}
}  // namespace

SyncLogData::SyncLogData(std::initializer_list<Entry> entries) {
  // Going through operator[] keeps keys unique: a repeated key stays at its first place and takes
  // the last value, so a=1, b=2, a=3 becomes a=3, b=2.
  for (const Entry& e : entries) (*this)[e.first] = e.second;
}

// Searches from the front and appends an invalid QVariant when the key is new, so even reading
// through it adds an entry; value() does not.
QVariant& SyncLogData::operator[](const QString& key) {
  for (Entry& e : entries_)
    if (e.first == key) return e.second;
  entries_.emplace_back(key, QVariant());
  return entries_.back().second;
}

// A missing key and a stored invalid QVariant look the same here; contains() tells them apart.
QVariant SyncLogData::value(const QString& key) const {
  for (const Entry& e : entries_)
    if (e.first == key) return e.second;
  return {};
}

bool SyncLogData::contains(const QString& key) const {
  for (const Entry& e : entries_)
    if (e.first == key) return true;
  return false;
}

QStringList SyncLogData::keys() const {
  QStringList out;
  for (const Entry& e : entries_) out << e.first;
  return out;
}

qv::LogData toLogData(const SyncLogData& data) {
  qv::LogData out;
  for (const auto& [key, v] : data) {
    qv::Value value;
    switch (v.typeId()) {
      // An invalid QVariant keeps its key in the log, with a default-constructed value.
      case QMetaType::UnknownType: break;
      case QMetaType::Bool: value = v.toBool(); break;
      case QMetaType::Int: value = static_cast<int32_t>(v.toInt()); break;
      case QMetaType::LongLong: value = static_cast<int64_t>(v.toLongLong()); break;
      case QMetaType::Double: value = v.toDouble(); break;
      // Types without a case above, such as unsigned integers, are written as text.
      default: value = v.toString().toStdString(); break;
    }
    out.add(key.toStdString(), std::move(value));
  }
  return out;
}

void SyncLogPort::file(qv::LogLevel level, const QString& category, const QString& message, const SyncLogData& data) {
  qv::LogSink::instance().write(qv::LogFile::program, level, category.toStdString(), message.toStdString(),
                                toLogData(data));
}

void ConsoleSyncLog::syncLog(SyncLogType, const QString& message, const SyncLogData& data) {
  if (quiet_) return;
  qv::Log::console("[SyncLog] " + message + dataText(data));
}

std::optional<QString> MemorySyncSettings::getString(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.typeId() != QMetaType::QString) return std::nullopt;
  return it->second.toString();
}
// Only a 64-bit integer matches: a value held as a plain int or as the text "30" reads as none,
// with no conversion tried.
std::optional<int64_t> MemorySyncSettings::getInt(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.typeId() != QMetaType::LongLong) return std::nullopt;
  return it->second.toLongLong();
}
std::optional<bool> MemorySyncSettings::getBool(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.typeId() != QMetaType::Bool) return std::nullopt;
  return it->second.toBool();
}

namespace sync_prefs {
QString networkSyncMode(const SyncSettings& s) { return s.getString("network_sync_mode").value_or("none"); }
void setNetworkSyncMode(SyncSettings& s, const QString& mode) { s.setString("network_sync_mode", mode); }
std::optional<QString> lastServerUuid(const SyncSettings& s) { return s.getString("last_server_uuid"); }
std::optional<QString> lastServerName(const SyncSettings& s) { return s.getString("last_server_name"); }
std::optional<QString> lastServerIp(const SyncSettings& s) { return s.getString("last_server_ip"); }
// Tests presence only, so three empty strings count as server info.
bool hasLastServerInfo(const SyncSettings& s) { return lastServerUuid(s) && lastServerName(s) && lastServerIp(s); }
void setLastServerInfo(SyncSettings& s, const QString& uuid, const QString& name, const QString& ip) {
  s.setString("last_server_uuid", uuid);
  s.setString("last_server_name", name);
  s.setString("last_server_ip", ip);
}
// The key may hold text or a bool. Text decides whenever it is present, and an unknown word means
// "off" without a look at the bool; the bool is consulted only when no text is found, and true
// then means "fullscreen".
QString autoGoLiveMode(const SyncSettings& s) {
  if (auto t = s.getString("auto_go_live")) {
    if (*t == "fullscreen") return "fullscreen";
    if (*t == "controller") return "controller";
    return "off";
  }
  if (s.getBool("auto_go_live").value_or(false)) return "fullscreen";
  return "off";
}
void setAutoGoLiveMode(SyncSettings& s, const QString& mode) { s.setString("auto_go_live", mode); }
// The default applies only when no integer is stored; a stored 0 is returned as 0.
int localSyncToleranceMs(const SyncSettings& s) {
  return static_cast<int>(s.getInt("local_sync_tolerance_ms").value_or(30));
}
int networkSyncToleranceMs(const SyncSettings& s) {
  return static_cast<int>(s.getInt("network_sync_tolerance_ms").value_or(50));
}
// Takes writable settings because the first call stores the name it finds. Later calls return that
// stored name even if the host is renamed; an empty stored name counts as none.
QString computerName(SyncSettings& s) {
  if (auto n = s.getString("computer_name"); n && !n->isEmpty()) return *n;
  QString host = QSysInfo::machineHostName();
  if (host.isEmpty()) host = "Linux-PC";
  s.setString("computer_name", host);
  return host;
}
// The random id is stored at once, since a new one on each call could not identify the same
// instance twice. Clearing the key gives the instance a new identity.
QString instanceUuid(SyncSettings& s) {
  if (auto u = s.getString("instance_uuid"); u && !u->isEmpty()) return *u;
  QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  s.setString("instance_uuid", id);
  return id;
}
}  // namespace sync_prefs

}  // namespace quorvel
