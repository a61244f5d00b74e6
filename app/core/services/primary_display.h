// Which display is "primary". The program asks two different questions, and each has one answer
// here:
// - The display a scene's shared content and audio follow (mirrored and spanned scenes, the
//   editor's shared player, the heads-up window, the display topology's primary): the display the
//   system marks primary, else the first display, so that there always is one while any display
//   is connected. `primaryOrFirstDisplay`, and its position in the list `primaryOrFirstPosition`
//   (0 without displays; scene positions count from there).
// - What the system itself says (the primary display's scale and dots per inch written into a
//   configuration, the leader of the sync groups): only a display that carries the mark,
//   `markedPrimaryDisplay`; none otherwise, since a guess would be written down as a fact.
#pragma once

#include <vector>

#include "app/core/services/display_info.h"

namespace quorvel {

inline const DisplayInfo* markedPrimaryDisplay(const std::vector<DisplayInfo>& displays) {
  for (const auto& d : displays)
    if (d.isPrimary) return &d;
  return nullptr;
}

inline const DisplayInfo* primaryOrFirstDisplay(const std::vector<DisplayInfo>& displays) {
  if (const DisplayInfo* marked = markedPrimaryDisplay(displays)) return marked;
  return displays.empty() ? nullptr : &displays.front();
}

inline int primaryOrFirstPosition(const std::vector<DisplayInfo>& displays) {
  const DisplayInfo* primary = primaryOrFirstDisplay(displays);
  return primary ? static_cast<int>(primary - displays.data()) : 0;
}

}  // namespace quorvel
