/*
 * Formats the go-live settings as one line of text, writing "null" for a schedule type that is not
 * set.
 */
#include "app/core/models/go_live_config.h"

namespace quorvel {

std::string GoLiveConfig::toString() const {
  std::string out = "GoLiveConfig(controllerMode: ";
  out += controllerMode ? "true" : "false";
  out += ", scheduleType: ";
  out += scheduleType ? enumToString(*scheduleType) : std::string("null");
  out += ", startFromBeginning: ";
  out += startFromBeginning ? "true" : "false";
  out += ")";
  return out;
}

}  // namespace quorvel
