// Which item and which audio flag each display takes from a scene: one rule, read by the editor
// when it loads a scene and by the live route when it puts one on the outputs, so the two never
// show different things.
//
// A scene keys its items and audio flags by display position (the display's index in the display
// list, left to right, then top to bottom). An item without a path names nothing and counts as no
// item.
//  - independent: each display shows the item at its own position and is heard by the flag there;
//  - mirrored and spanned: every display shows the shared item (the item at the primary position,
//    else the item of the lowest position that has one, also a position beyond the displays), and
//    every display takes the primary position's flag.
// A display's remembered path (its bookmark) is kept under the same position its flag is read at.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"

namespace quorvel {

// The item at `position`; none when there is none or it has no path.
std::optional<MediaItem> sceneItemAt(const ContentItems& items, int position);
// The flag at `position`; off when absent.
bool sceneAudioAt(const AudioEnabledMap& audio, int position);
// What mirrored and spanned scenes show on every display.
std::optional<MediaItem> sharedSceneItem(const ContentItems& items, int primaryPosition);

// What the display at `position` takes from a scene.
struct SceneDisplayShare {
  int position = 0;
  // Where its flag is read and its remembered path is kept: its own position, or the primary
  // position when the scene is shared.
  int keyPosition = 0;
  std::optional<MediaItem> item;
  bool audio = false;
  bool operator==(const SceneDisplayShare&) const = default;
};

// One entry per display, in position order. `primaryPosition` is the primary display's position
// (0 when none is marked); a value outside the displays is read as it stands.
std::vector<SceneDisplayShare> sceneDisplayShares(DisplayMode mode, const ContentItems& items,
                                                  const AudioEnabledMap& audio, int displayCount, int primaryPosition);

// What an operator's edit changes in one scene, by display position: the items it sets (a value)
// or clears (none), the audio flags it sets, and the display mode it chooses; or, for Clear All,
// every position emptied (its items and flags, at every position the scene holds).
struct SceneEditDelta {
  std::map<int, std::optional<MediaItem>> items;
  std::map<int, bool> audio;
  std::optional<DisplayMode> mode;
  bool clearAll = false;
  // The connected displays when the edit was made: a mode change gives each of them the shared
  // item.
  int displayCount = 0;
  int primaryPosition = 0;
  bool empty() const { return items.empty() && audio.empty() && !mode && !clearAll; }
};

// Applies `delta` to a scene's mode, items and flags. Clear All empties the items and flags first.
// A change of display mode into, out of or
// between the shared modes first gives every connected position the scene's shared item and the
// primary position's flag, as the editor shows each display after such a change; positions beyond
// the connected displays keep what they hold.
void applySceneEdit(const SceneEditDelta& delta, DisplayMode& mode, ContentItems& items, AudioEnabledMap& audio);

}  // namespace quorvel
