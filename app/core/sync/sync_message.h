// The sync protocol's wire model: one text datagram per message, "<command>|<data>", fields of
// the data separated by tabs, UTF-8 on the wire.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <optional>

#include "engine/clock.h"

namespace quorvel {

// The wire-format version this program speaks and the platform word it announces.
inline constexpr int kSyncWireFormatVersion = 1;
inline const char* const kSyncPlatformWord = "linux";

enum class SyncPlaybackState { playing, paused, stopped };

// "PLAY", "PAUSE" or "STOP".
QString syncPlaybackStateWord(SyncPlaybackState s);
// Upper-cases the word; "PLAY" → playing, "PAUSE" → paused, anything else → stopped.
SyncPlaybackState syncPlaybackStateFromMessage(const QString& word);

namespace sync_command {
inline constexpr int serverPoll = 200;
inline constexpr int serverAnnounce = 201;
inline constexpr int positionRequest = 300;
inline constexpr int positionResponse = 301;
inline constexpr int playbackStateChange = 302;
inline constexpr int clockSyncRequest = 310;
inline constexpr int clockSyncResponse = 311;
inline constexpr int timestampedPosition = 312;
inline constexpr int intervalSceneChange = 320;
inline constexpr int configRequest = 330;
inline constexpr int configResponse = 331;
}  // namespace sync_command

class SyncMessage {
 public:
  SyncMessage(int command, QString data, QString senderAddress = {}, int senderPort = 0)
      : command_(command), data_(std::move(data)), senderAddress_(std::move(senderAddress)), senderPort_(senderPort) {}

  int command() const { return command_; }
  const QString& data() const { return data_; }
  const QString& senderAddress() const { return senderAddress_; }
  int senderPort() const { return senderPort_; }

  QString encode() const { return QString::number(command_) + "|" + data_; }
  // Splits at every "|": the first piece is the command (0 when not an integer, or when it is one
  // outside the 32-bit range); the rest, joined again with "|", is the data.
  static SyncMessage parse(const QString& text, const QString& address, int port);
  // Decodes strict UTF-8 and parses. None, with the reason in `error`, for malformed bytes or a
  // message with a number out of its field's range (`fieldRangeError`); such a datagram is
  // dropped whole rather than read with the number wrapped or replaced.
  static std::optional<SyncMessage> parseDatagram(const QByteArray& bytes, const QString& address, int port,
                                                  QString* error = nullptr);
  // The first numeric field of this message's command that holds an integer outside its range,
  // described for the log; none when every number is in range. Fields that are absent or not
  // numbers are no error (the parsers give their defaults).
  std::optional<QString> fieldRangeError() const;

  QString toString() const;
  // Payload fields (the data split at every tab).
  QStringList fields() const { return data_.split('\t'); }

  static SyncMessage serverPoll();
  static SyncMessage serverAnnounce(const QString& name, const QString& uuid, int64_t durationMs);
  static SyncMessage positionResponse(SyncPlaybackState state, int64_t positionMs);
  static SyncMessage playbackStateChange(SyncPlaybackState state, std::optional<int64_t> seekPosition = std::nullopt);
  static SyncMessage clockSyncRequest(int64_t clientTimeMs);
  static SyncMessage clockSyncResponse(int64_t clientTimeMs, int64_t serverTimeMs);
  static SyncMessage timestampedPosition(std::optional<int> sceneIndex, SyncPlaybackState state, int64_t positionMs,
                                         int64_t serverTimestampMs, int64_t durationMs);
  static SyncMessage intervalSceneChange(int sceneIndex);
  static SyncMessage configRequest(const QString& flagsText);
  static SyncMessage configResponse(const QString& jsonText);

 private:
  int command_;
  QString data_;
  QString senderAddress_;
  int senderPort_;
};

// Ranges of the protocol's numbers. Times, positions and durations are milliseconds: at most 2^53 - 1
// in magnitude (exact as a double, beyond any clock or media length), so sums and differences of
// them never overflow. Scene indexes, versions and commands are 32-bit.
inline constexpr int64_t kSyncMaxMs = (int64_t{1} << 53) - 1;
inline constexpr int64_t kSyncMinInt32 = -2147483648LL;
inline constexpr int64_t kSyncMaxInt32 = 2147483647LL;

// One numeric field as read: a number within the range, text that is no number (absent, empty,
// a word), or a number outside the range (never wrapped nor clamped).
struct SyncInt {
  enum class Kind { number, notNumber, outOfRange };
  Kind kind = Kind::notNumber;
  int64_t value = 0;  // only for `number`
  bool ok() const { return kind == Kind::number; }
  std::optional<int64_t> get() const { return ok() ? std::optional<int64_t>(value) : std::nullopt; }
};
// A decimal integer: blanks around it, an optional sign, then ASCII digits only.
SyncInt readSyncInt(const QString& text, int64_t min, int64_t max);
// A time, position or duration in ms (|v| <= kSyncMaxMs); an interval scene index (0 .. 2^31 - 1).
SyncInt readSyncMs(const QString& text);
SyncInt readSyncSceneIndex(const QString& text);

// Reads a decimal integer the way the protocol does; none when the text is not one or does not
// fit in 64 bits.
std::optional<int64_t> parseSyncInt(const QString& text);

struct ServerAnnounceData {
  QString name;
  QString uuid;
  int64_t durationMs = 0;
  QString ip;
  std::optional<int> wireFormatVersion;
  std::optional<QString> platform;

  static ServerAnnounceData fromMessage(const SyncMessage& m);
  QString toString() const;
};

struct ClockSyncResponseData {
  int64_t clientTime = 0;
  int64_t serverTime = 0;
  static ClockSyncResponseData fromMessage(const SyncMessage& m);
};

struct TimestampedPositionData {
  int64_t serverTimestamp = 0;
  int64_t positionMs = 0;
  SyncPlaybackState state = SyncPlaybackState::stopped;
  bool positionValid = false;
  int64_t durationMs = 0;
  std::optional<int> sceneIndex;
  static TimestampedPositionData fromMessage(const SyncMessage& m);
};

// One discovered server. Equal when the uuids are equal.
class ServerInfo {
 public:
  ServerInfo(QString name, QString ip, QString platform, QString uuid, int64_t durationMs, int wireFormatVersion,
             std::optional<QDateTime> lastSeen = std::nullopt);

  const QString& name() const { return name_; }
  const QString& uuid() const { return uuid_; }
  const QString& ip() const { return ip_; }
  int64_t durationMs() const { return durationMs_; }
  const QDateTime& lastSeen() const { return lastSeen_; }
  int wireFormatVersion() const { return wireFormatVersion_; }
  const QString& platform() const { return platform_; }

  // More than 30 s since the last announce (exactly 30 s is not stale).
  bool isStale() const;
  bool isStale(const qv::Clock& clock) const;
  QString formattedDuration() const;
  ServerInfo copyWith(const QString& name, const QString& ip, std::optional<QString> platform, int64_t durationMs,
                      std::optional<int> wireFormatVersion, std::optional<QDateTime> now = std::nullopt) const;
  QString toString() const;

  bool operator==(const ServerInfo& o) const { return uuid_ == o.uuid_; }

 private:
  QString name_;
  QString uuid_;
  QString ip_;
  int64_t durationMs_;
  QDateTime lastSeen_;
  int wireFormatVersion_;
  QString platform_;
};

}  // namespace quorvel
