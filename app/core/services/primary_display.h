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

// Each takes a list of displays of any kind that carries the system's mark (`isPrimary`): the
// display service's DisplayInfo, or the plug-in's DisplayDescriptor before there is a service.
template <typename Display>
const Display* markedPrimaryDisplay(const std::vector<Display>& displays) {
  for (const auto& d : displays)
    if (d.isPrimary) return &d;
  return nullptr;
}

template <typename Display>
const Display* primaryOrFirstDisplay(const std::vector<Display>& displays) {
  if (const Display* marked = markedPrimaryDisplay(displays)) return marked;
  return displays.empty() ? nullptr : &displays.front();
}

template <typename Display>
int primaryOrFirstPosition(const std::vector<Display>& displays) {
  const Display* primary = primaryOrFirstDisplay(displays);
  return primary ? static_cast<int>(primary - displays.data()) : 0;
}

}  // namespace quorvel
