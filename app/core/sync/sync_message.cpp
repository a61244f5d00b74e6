/*
 * Turns sync datagrams into typed values and typed values back into wire text. Incoming bytes
 * enter through parseDatagram, which decodes them strictly, checks the command and that command's
 * numeric fields, and only then yields a message; the fromMessage functions then read its fields
 * by position and fill in defaults. One integer reader serves all of this and keeps text that is
 * no number apart from a number out of range, because the first falls back to a default while the
 * second drops the datagram. The builders, the range check and the fromMessage functions must
 * agree on field positions, so a change to a message's layout touches all three. Calling parse
 * directly skips the range checks.
 */
#include "app/core/sync/sync_message.h"

#include <QtCore/QStringDecoder>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace quorvel {

QString syncPlaybackStateWord(SyncPlaybackState s) {
  switch (s) {
    case SyncPlaybackState::playing: return "PLAY";
    case SyncPlaybackState::paused: return "PAUSE";
    case SyncPlaybackState::stopped: return "STOP";
  }
  // Reached only by a value outside the enum; with no default in the switch, a compiler can still
  // warn when a new state lacks a case.
  return "STOP";
}

// The word is not trimmed, so "play" reads as playing but "PLAY " with a trailing blank reads as
// stopped.
SyncPlaybackState syncPlaybackStateFromMessage(const QString& word) {
  const QString w = word.toUpper();
  if (w == "PLAY") return SyncPlaybackState::playing;
  if (w == "PAUSE") return SyncPlaybackState::paused;
  return SyncPlaybackState::stopped;
}

// The sign is read first, then the digits as an unsigned magnitude, and the range is tested last.
// Empty text, a lone sign or any other character gives notNumber, whatever the range.
SyncInt readSyncInt(const QString& text, int64_t min, int64_t max) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    negative = t[i] == u'-';
    ++i;
  }
  if (i == t.size()) return {};
  // Accumulated as a magnitude that stops growing past 2^63, so no digit string overflows.
  constexpr uint64_t kCap = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    if (c < u'0' || c > u'9') return {};
    const uint64_t digit = c - u'0';
    // Skips only the arithmetic: the loop goes on so that a later non-digit still turns the result
    // into notNumber instead of outOfRange.
    if (magnitude > kCap) continue;  // already beyond every range
    // The test is made before multiplying, so the product cannot wrap. With magnitude
    // 922337203685477580, the digit 8 gives exactly 2^63, while the digit 9 exceeds the limit of
    // 922337203685477579 and gives kCap + 1, the mark for "too large".
    magnitude = magnitude > (kCap - digit) / 10 ? kCap + 1 : magnitude * 10 + digit;
  }
  SyncInt out;
  // Set in advance so that each early return below reports outOfRange with value 0; only the last
  // step changes it to number.
  out.kind = SyncInt::Kind::outOfRange;
  if (negative) {
    if (magnitude > kCap) return out;
    // 2^63 has no positive int64_t counterpart to negate, so the lowest value is given directly.
    const int64_t v = magnitude == kCap ? INT64_MIN : -static_cast<int64_t>(magnitude);
    if (v < min || v > max) return out;
    out.value = v;
  } else {
    if (magnitude >= kCap) return out;
    const auto v = static_cast<int64_t>(magnitude);
    if (v < min || v > max) return out;
    out.value = v;
  }
  out.kind = SyncInt::Kind::number;
  return out;
}

SyncInt readSyncMs(const QString& text) { return readSyncInt(text, -kSyncMaxMs, kSyncMaxMs); }
SyncInt readSyncSceneIndex(const QString& text) { return readSyncInt(text, 0, kSyncMaxInt32); }

// Words and numbers beyond 64 bits both come back as none; use readSyncInt where the difference
// matters.
std::optional<int64_t> parseSyncInt(const QString& text) { return readSyncInt(text, INT64_MIN, INT64_MAX).get(); }

namespace {

// Shared by parse and parseDatagram so that both judge a command alike; the 32-bit range makes the
// later cast to int lossless.
SyncInt readCommand(const QString& text) { return readSyncInt(text, kSyncMinInt32, kSyncMaxInt32); }

}  // namespace

// Without a "|" the data is empty. Joining the remaining pieces again keeps bars inside the data:
// "331|a|b" gives command 331 and data "a|b".
SyncMessage SyncMessage::parse(const QString& text, const QString& address, int port) {
  const QStringList pieces = text.split('|');
  const int command = static_cast<int>(readCommand(pieces.first()).get().value_or(0));
  QString data;
  if (pieces.size() > 1) data = pieces.mid(1).join('|');
  return SyncMessage(command, data, address, port);
}

std::optional<SyncMessage> SyncMessage::parseDatagram(const QByteArray& bytes, const QString& address, int port,
                                                      QString* error) {
  auto fail = [error](const QString& why) -> std::optional<SyncMessage> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Stateless makes a sequence cut off at the end of the bytes an error, instead of being held
  // back for a following call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion to QString is what runs the decoder, so hasError means something only after
  // this line.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return fail("invalid UTF-8 in datagram");
  const QString head = text.section('|', 0, 0);
  // Must come before parse, which would turn such a command into 0 and hide the reason. A command
  // that is a word is let through and becomes 0. The quoted text is cut to 40 characters to keep
  // the log entry short.
  if (readCommand(head).kind == SyncInt::Kind::outOfRange) return fail("command out of range: " + head.left(40));
  SyncMessage m = parse(text, address, port);
  if (auto why = m.fieldRangeError()) return fail(*why);
  return m;
}

// Picks the numeric fields by command, then reads each with the range its fromMessage or handler
// expects. Commands without a listed number, unknown ones included, pass unchecked.
std::optional<QString> SyncMessage::fieldRangeError() const {
  enum Range { ms, int32, scene };
  // (1-based field number, range) of the numeric fields of each command.
  std::vector<std::pair<int, Range>> numeric;
  QStringList f = fields();
  switch (command_) {
    case sync_command::serverAnnounce: numeric = {{3, ms}, {4, int32}}; break;
    case sync_command::positionResponse: numeric = {{1, ms}}; break;
    case sync_command::playbackStateChange:
      // A plain state word holds no number; only the seek form is checked, with its five-character
      // prefix removed.
      if (!data_.startsWith("SEEK:")) return std::nullopt;
      f = QStringList{data_.mid(5)};
      numeric = {{1, ms}};
      break;
    case sync_command::clockSyncRequest:
      // The whole data is one number here, so it is not split: a tab inside makes it notNumber
      // rather than a first field to check.
      f = QStringList{data_};
      numeric = {{1, ms}};
      break;
    case sync_command::clockSyncResponse: numeric = {{1, ms}, {2, ms}}; break;
    // The scene field takes the full 32-bit range because -1 stands for "no scene" here, whereas a
    // scene change (320) with -1 is out of range.
    case sync_command::timestampedPosition: numeric = {{1, ms}, {2, ms}, {5, ms}, {6, int32}}; break;
    case sync_command::intervalSceneChange:
      f = QStringList{data_};
      numeric = {{1, scene}};
      break;
    default: return std::nullopt;
  }
  for (const auto& [n, range] : numeric) {
    // A shorter message is accepted; the missing fields get their defaults when read.
    if (n > f.size()) continue;
    const QString& text = f[n - 1];
    const SyncInt v = range == ms      ? readSyncMs(text)
                      : range == scene ? readSyncSceneIndex(text)
                                       : readSyncInt(text, kSyncMinInt32, kSyncMaxInt32);
    if (v.kind == SyncInt::Kind::outOfRange) {
      return "field " + QString::number(n) + " of command " + QString::number(command_) +
             " out of range: " + text.left(40);
    }
  }
  return std::nullopt;
}

QString SyncMessage::toString() const {
  return "SyncMessage(command: " + QString::number(command_) + ", data: " + data_ + ", from: " + senderAddress_ + ":" +
         QString::number(senderPort_) + ")";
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

// A seek replaces the state word, so the state is not sent: playing with 5000 yields
// "302|SEEK:5000".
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

// The wire order differs from the parameter order: timestamp, position, state, validity, duration,
// scene. Validity is sent as "true" each time, and a missing scene as -1.
SyncMessage SyncMessage::timestampedPosition(std::optional<int> sceneIndex, SyncPlaybackState state, int64_t positionMs,
                                             int64_t serverTimestampMs, int64_t durationMs) {
  return SyncMessage(
      sync_command::timestampedPosition,
      QStringList{QString::number(serverTimestampMs), QString::number(positionMs), syncPlaybackStateWord(state), "true",
                  QString::number(durationMs), QString::number(sceneIndex.value_or(-1))}
          .join('\t'));
}

SyncMessage SyncMessage::intervalSceneChange(int sceneIndex) {
  return SyncMessage(sync_command::intervalSceneChange, QString::number(sceneIndex));
}

SyncMessage SyncMessage::configRequest(const QString& flagsText) {
  return SyncMessage(sync_command::configRequest, flagsText);
}

// The text is sent unescaped; bars in it survive because parse joins the pieces again, and it
// should be read through data() since fields() would split it at tabs.
SyncMessage SyncMessage::configResponse(const QString& jsonText) {
  return SyncMessage(sync_command::configResponse, jsonText);
}

// The address comes from the datagram's sender, not from the payload. Version and platform stay
// unset when absent, so a caller can tell "not announced" from a real value: "A\tid\t60000" gives
// 60000 ms and neither of them.
ServerAnnounceData ServerAnnounceData::fromMessage(const SyncMessage& m) {
  ServerAnnounceData d;
  const QStringList f = m.fields();  // an empty data text still gives one (empty) field
  d.name = f.isEmpty() ? QStringLiteral("Unknown") : f[0];
  d.uuid = f.size() > 1 ? f[1] : QString();
  d.durationMs = f.size() > 2 ? readSyncMs(f[2]).get().value_or(0) : 0;
  if (f.size() > 3) {
    if (auto v = readSyncInt(f[3], kSyncMinInt32, kSyncMaxInt32).get()) d.wireFormatVersion = static_cast<int>(*v);
  }
  if (f.size() > 4 && !f[4].isEmpty()) d.platform = f[4];
  d.ip = m.senderAddress();
  return d;
}

QString ServerAnnounceData::toString() const {
  return "ServerAnnounceData(name: " + name + ", uuid: " + uuid + ", duration: " + QString::number(durationMs) +
         "ms, ip: " + ip +
         ", wireFormatVersion: " + (wireFormatVersion ? QString::number(*wireFormatVersion) : QStringLiteral("null")) +
         ", platform: " + platform.value_or("null") + ")";
}

ClockSyncResponseData ClockSyncResponseData::fromMessage(const SyncMessage& m) {
  const QStringList f = m.fields();
  ClockSyncResponseData d;
  // value(0) gives an empty string for a missing field, which reads as no number and so becomes 0.
  d.clientTime = readSyncMs(f.value(0)).get().value_or(0);
  d.serverTime = f.size() > 1 ? readSyncMs(f[1]).get().value_or(0) : 0;
  return d;
}

TimestampedPositionData TimestampedPositionData::fromMessage(const SyncMessage& m) {
  const QStringList f = m.fields();
  TimestampedPositionData d;
  d.serverTimestamp = readSyncMs(f.value(0)).get().value_or(0);
  d.positionMs = f.size() > 1 ? readSyncMs(f[1]).get().value_or(0) : 0;
  d.state = f.size() >= 3 ? syncPlaybackStateFromMessage(f[2]) : SyncPlaybackState::stopped;
  // A message that ends before this field counts as not valid, as does any word other than "true"
  // in whatever case.
  d.positionValid = f.size() > 3 && f[3].compare("true", Qt::CaseInsensitive) == 0;
  d.durationMs = f.size() > 4 ? readSyncMs(f[4]).get().value_or(0) : 0;
  if (f.size() >= 6) {
    // Negative indexes, such as the -1 sent for no scene, leave sceneIndex unset.
    if (auto v = readSyncInt(f[5], kSyncMinInt32, kSyncMaxInt32).get(); v && *v >= 0)
      d.sceneIndex = static_cast<int>(*v);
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
  // Measured in wall time, so if the clock is set back the difference can turn negative and the
  // entry counts as fresh until time catches up.
  return clock.wallNowMs() - lastSeen_.toMSecsSinceEpoch() > 30'000;
}

// Fractions of a second are dropped, so 999 ms shows "0:00". 65,000 ms gives "1:05"; 3,725,000 ms
// is 3725 s, split into 1 h, 2 min and 5 s, and gives "1:02:05".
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

// The uuid is kept, so the copy compares equal to the original. lastSeen is not carried over but
// set to `now` or the current time, which makes the copy fresh again.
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
