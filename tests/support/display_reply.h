// The display channel's answer to "getAllDisplays" for 1920×1080 displays placed side by side,
// left to right in the given order, for tests that feed a DisplayService.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/value.h"

namespace qvtest {

struct DisplayEntry {
  std::string id;
  std::string name;
  bool primary = false;
};

inline qv::Value sideBySideDisplays(const std::vector<DisplayEntry>& list) {
  qv::ValueList entries;
  double left = 0;
  for (const DisplayEntry& d : list) {
    auto rect = [&](double bottom) {
      qv::ValueMap r;
      r["left"] = qv::Value(left);
      r["top"] = qv::Value(0.0);
      r["right"] = qv::Value(left + 1920);
      r["bottom"] = qv::Value(bottom);
      return qv::Value(std::move(r));
    };
    qv::ValueMap e;
    e["id"] = qv::Value(d.id);
    e["name"] = qv::Value(d.name);
    e["isPrimary"] = qv::Value(d.primary);
    e["bounds"] = rect(1080);
    e["workArea"] = rect(1040);
    e["scaleFactor"] = qv::Value(1.0);
    e["dpi"] = qv::Value(int32_t{96});
    entries.push_back(qv::Value(std::move(e)));
    left += 1920;
  }
  qv::ValueMap reply;
  reply["displays"] = qv::Value(std::move(entries));
  return qv::Value(std::move(reply));
}

}  // namespace qvtest
