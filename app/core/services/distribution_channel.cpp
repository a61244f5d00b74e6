/*
 * Asks the host over a method channel and keeps the answer as a flag, false until a reply says
 * otherwise.
 */
#include "app/core/services/distribution_channel.h"

#include "engine/log.h"

namespace quorvel {

QCoro::Task<void> DistributionChannel::init() {
  if (initialized_) co_return;
  // Set before the await, so a second call during the wait returns at once, with the answer still
  // pending.
  initialized_ = true;
  qv::MethodResponse r = co_await channel_.call("isWindowsStore");
  switch (r.kind) {
    case qv::MethodResponse::Kind::Success:
      // A non-bool reply counts as false.
      isWindowsStore_ = r.value.isBool() && r.value.asBool();
      qv::Log::console(QString("Quorvel: distribution channel = %1").arg(isWindowsStore_ ? "windows-store" : "direct"));
      break;
    case qv::MethodResponse::Kind::NotImplemented: isWindowsStore_ = false; break;
    case qv::MethodResponse::Kind::Error:
      isWindowsStore_ = false;
      qv::Log::console("Quorvel: distribution detection failed: " + r.error.message);
      break;
  }
}

}  // namespace quorvel
