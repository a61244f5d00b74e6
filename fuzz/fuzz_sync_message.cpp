// Fuzzes the sync protocol's reading of one datagram: decoding, the command and every numeric
// field of the known commands, and the typed readers the roles use. Whatever the bytes, nothing
// may overflow (UBSan) and a datagram that is accepted holds only numbers within their ranges.
// Seeds: fuzz/corpus/sync_message (the hostile datagrams found by hand among them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/core/sync/sync_message.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  const auto m = quorvel::SyncMessage::parseDatagram(bytes, "10.0.0.1", 9201, &error);
  if (!m) {
    if (error.isEmpty()) std::abort();  // a dropped datagram always says why
    return 0;
  }
  if (m->fieldRangeError()) std::abort();
  const auto a = ServerAnnounceData::fromMessage(*m);
  const auto c = ClockSyncResponseData::fromMessage(*m);
  const auto p = TimestampedPositionData::fromMessage(*m);
  for (int64_t ms : {a.durationMs, c.clientTime, c.serverTime, p.serverTimestamp, p.positionMs, p.durationMs}) {
    if (ms > kSyncMaxMs || ms < -kSyncMaxMs) std::abort();
  }
  if (p.sceneIndex && *p.sceneIndex < 0) std::abort();
  if (m->command() == sync_command::intervalSceneChange) {
    if (auto idx = readSyncSceneIndex(m->data()).get(); idx && (*idx < 0 || *idx > kSyncMaxInt32)) std::abort();
  }
  // What the client does with the numbers it accepted: differences and sums of two of them.
  volatile int64_t sink = p.positionMs + p.serverTimestamp - c.serverTime + (p.durationMs - a.durationMs);
  (void)sink;
  return 0;
}
