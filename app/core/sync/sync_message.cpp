#include "app/core/sync/sync_message.h"

#include <QtCore/QStringDecoder>

namespace quorvel {

QString syncPlaybackStateWord(SyncPlaybackState s) {
  switch (s) {
    case SyncPlaybackState::playing: return "PLAY";
    case SyncPlaybackState::paused: return "PAUSE";
    case SyncPlaybackState::stopped: return "STOP";
  }
  return "STOP";
}

SyncPlaybackState syncPlaybackStateFromMessage(const QString& word) {
  const QString w = word.toUpper();
  if (w == "PLAY") return SyncPlaybackState::playing;
  if (w == "PAUSE") return SyncPlaybackState::paused;
  return SyncPlaybackState::stopped;
}

std::optional<int64_t> parseSyncInt(const QString& text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(v);
}

SyncMessage SyncMessage::parse(const QString& text, const QString& address, int port) {
  const QStringList pieces = text.split('|');
  const int command = static_cast<int>(parseSyncInt(pieces.first()).value_or(0));
  QString data;
  if (pieces.size() > 1) data = pieces.mid(1).join('|');
  return SyncMessage(command, data, address, port);
}

std::optional<SyncMessage> SyncMessage::parseDatagram(const QByteArray& bytes, const QString& address, int port) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return parse(text, address, port);
}

QString SyncMessage::toString() const {
  return "SyncMessage(command: " + QString::number(command_) + ", data: " + data_ + ", from: " + senderAddress_ +
         ":" + QString::number(senderPort_) + ")";
}

SyncMessage SyncMessage::serverPoll() { return SyncMessage(sync_command::serverPoll, {}); }

SyncMessage SyncMessage::serverAnnounce(const QString& name, const QString& uuid, int64_t durationMs) {
  return SyncMessage(sync_command::serverAnnounce,
                     QStringList{name, uuid, QString::number(durationMs), QString::number(kSyncWireFormatVersion),
                                 QString::fromLatin1(kSyncPlatformWord)}
                         .join('\t'));
}

SyncMessage SyncMessage::positionResponse(SyncPlaybackState state, int64_t positionMs) {
  return SyncMessage(sync_command::positionResponse, QString::number(positionMs) + "\t" + syncPlaybackStateWord(state));
}

SyncMessage SyncMessage::playbackStateChange(SyncPlaybackState state, std::optional<int64_t> seekPosition) {
  return SyncMessage(sync_command::playbackStateChange,
                     seekPosition ? "SEEK:" + QString::number(*seekPosition) : syncPlaybackStateWord(state));
}

SyncMessage SyncMessage::clockSyncRequest(int64_t clientTimeMs) {
  return SyncMessage(sync_command::clockSyncRequest, QString::number(clientTimeMs));
}

SyncMessage SyncMessage::clockSyncResponse(int64_t clientTimeMs, int64_t serverTimeMs) {
  return SyncMessage(sync_command::clockSyncResponse,
                     QString::number(clientTimeMs) + "\t" + QString::number(serverTimeMs));
}

SyncMessage SyncMessage::timestampedPosition(std::optional<int> sceneIndex, SyncPlaybackState state,
                                             int64_t positionMs, int64_t serverTimestampMs, int64_t durationMs) {
  return SyncMessage(sync_command::timestampedPosition,
                     QStringList{QString::number(serverTimestampMs), QString::number(positionMs),
                                 syncPlaybackStateWord(state), "true", QString::number(durationMs),
                                 QString::number(sceneIndex.value_or(-1))}
                         .join('\t'));
}

SyncMessage SyncMessage::intervalSceneChange(int sceneIndex) {
  return SyncMessage(sync_command::intervalSceneChange, QString::number(sceneIndex));
}

SyncMessage SyncMessage::configRequest(const QString& flagsText) {
  return SyncMessage(sync_command::configRequest, flagsText);
}

SyncMessage SyncMessage::configResponse(const QString& jsonText) {
  return SyncMessage(sync_command::configResponse, jsonText);
}

ServerAnnounceData ServerAnnounceData::fromMessage(const SyncMessage& m) {
  ServerAnnounceData d;
  const QStringList f = m.fields();  // an empty data text still gives one (empty) field
  d.name = f.isEmpty() ? QStringLiteral("Unknown") : f[0];
  d.uuid = f.size() > 1 ? f[1] : QString();
  d.durationMs = f.size() > 2 ? parseSyncInt(f[2]).value_or(0) : 0;
  if (f.size() > 3) {
    if (auto v = parseSyncInt(f[3])) d.wireFormatVersion = static_cast<int>(*v);
  }
  if (f.size() > 4 && !f[4].isEmpty()) d.platform = f[4];
  d.ip = m.senderAddress();
  return d;
}

QString ServerAnnounceData::toString() const {
  return "ServerAnnounceData(name: " + name + ", uuid: " + uuid + ", duration: " + QString::number(durationMs) +
         "ms, ip: " + ip + ", wireFormatVersion: " +
         (wireFormatVersion ? QString::number(*wireFormatVersion) : QStringLiteral("null")) +
         ", platform: " + platform.value_or("null") + ")";
}

ClockSyncResponseData ClockSyncResponseData::fromMessage(const SyncMessage& m) {
  const QStringList f = m.fields();
  ClockSyncResponseData d;
  d.clientTime = parseSyncInt(f.value(0)).value_or(0);
  d.serverTime = f.size() > 1 ? parseSyncInt(f[1]).value_or(0) : 0;
  return d;
}

TimestampedPositionData TimestampedPositionData::fromMessage(const SyncMessage& m) {
  const QStringList f = m.fields();
  TimestampedPositionData d;
  d.serverTimestamp = parseSyncInt(f.value(0)).value_or(0);
  d.positionMs = f.size() > 1 ? parseSyncInt(f[1]).value_or(0) : 0;
  d.state = f.size() >= 3 ? syncPlaybackStateFromMessage(f[2]) : SyncPlaybackState::stopped;
  d.positionValid = f.size() > 3 && f[3].compare("true", Qt::CaseInsensitive) == 0;
  d.durationMs = f.size() > 4 ? parseSyncInt(f[4]).value_or(0) : 0;
  if (f.size() >= 6) {
    if (auto v = parseSyncInt(f[5]); v && *v >= 0) d.sceneIndex = static_cast<int>(*v);
  }
  return d;
}

ServerInfo::ServerInfo(QString name, QString ip, QString platform, QString uuid, int64_t durationMs,
                       int wireFormatVersion, std::optional<QDateTime> lastSeen)
    : name_(std::move(name)),
      uuid_(std::move(uuid)),
      ip_(std::move(ip)),
      durationMs_(durationMs),
      lastSeen_(lastSeen ? *lastSeen : qv::Clock::instance().wallNow()),
      wireFormatVersion_(wireFormatVersion),
      platform_(std::move(platform)) {}

bool ServerInfo::isStale() const { return isStale(qv::Clock::instance()); }

bool ServerInfo::isStale(const qv::Clock& clock) const {
  return clock.wallNowMs() - lastSeen_.toMSecsSinceEpoch() > 30'000;
}

QString ServerInfo::formattedDuration() const {
  if (durationMs_ < 1) return "No video";
  const int64_t totalSeconds = durationMs_ / 1000;
  const int64_t h = totalSeconds / 3600;
  const int64_t m = (totalSeconds % 3600) / 60;
  const int64_t s = totalSeconds % 60;
  auto two = [](int64_t v) { return QString::number(v).rightJustified(2, '0'); };
  if (h == 0) return QString::number(m) + ":" + two(s);
  return QString::number(h) + ":" + two(m) + ":" + two(s);
}

ServerInfo ServerInfo::copyWith(const QString& name, const QString& ip, std::optional<QString> platform,
                                int64_t durationMs, std::optional<int> wireFormatVersion,
                                std::optional<QDateTime> now) const {
  return ServerInfo(name, ip, platform.value_or(platform_), uuid_, durationMs,
                    wireFormatVersion.value_or(wireFormatVersion_), now ? *now : qv::Clock::instance().wallNow());
}

QString ServerInfo::toString() const {
  return "ServerInfo(name: " + name_ + ", ip: " + ip_ + ", duration: " + formattedDuration() + ")";
}

}  // namespace quorvel
