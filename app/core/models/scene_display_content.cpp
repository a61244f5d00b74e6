/*
 * Works out what each display shows and whether it is heard, and writes an edit back into a scene
 * under the same rule. Single entries are read through sceneItemAt and sceneAudioAt,
 * sharedSceneItem builds on the first, and the share list and the edit use these lookups. No state
 * is kept here; applySceneEdit changes the mode and maps passed by reference.
 */
#include "app/core/models/scene_display_content.h"

#include <algorithm>

namespace quorvel {

std::optional<MediaItem> sceneItemAt(const ContentItems& items, int position) {
  const std::optional<MediaItem>* found = items.find(position);
  // Covers no entry, an entry listed without content, and an item with an empty path, in the order
  // that keeps each dereference valid.
  if (!found || !*found || (*found)->path.empty()) return std::nullopt;
  return **found;
}

bool sceneAudioAt(const AudioEnabledMap& audio, int position) {
  const bool* found = audio.find(position);
  return found && *found;
}

std::optional<MediaItem> sharedSceneItem(const ContentItems& items, int primaryPosition) {
  if (std::optional<MediaItem> primary = sceneItemAt(items, primaryPosition)) return primary;
  std::vector<int> positions = items.keys();
  // The map keeps insertion order, so sorting is what makes the lowest position win: with items
  // set at 3 and then 1, the item at 1 is shared.
  std::sort(positions.begin(), positions.end());
  for (int p : positions)
    if (std::optional<MediaItem> item = sceneItemAt(items, p)) return item;
  return std::nullopt;
}

std::vector<SceneDisplayShare> sceneDisplayShares(DisplayMode mode, const ContentItems& items,
                                                  const AudioEnabledMap& audio, int displayCount, int primaryPosition) {
  const bool shared = mode != DisplayMode::independent;
  const std::optional<MediaItem> sharedItem = shared ? sharedSceneItem(items, primaryPosition) : std::nullopt;
  std::vector<SceneDisplayShare> out;
  for (int position = 0; position < displayCount; ++position) {
    SceneDisplayShare share;
    share.position = position;
    share.keyPosition = shared ? primaryPosition : position;
    share.item = shared ? sharedItem : sceneItemAt(items, position);
    share.audio = sceneAudioAt(audio, share.keyPosition);
    out.push_back(std::move(share));
  }
  return out;
}

void applySceneEdit(const SceneEditDelta& delta, DisplayMode& mode, ContentItems& items, AudioEnabledMap& audio) {
  if (delta.clearAll) {
    items = ContentItems{};
    audio = AudioEnabledMap{};
  }
  if (delta.mode && *delta.mode != mode &&
      (mode != DisplayMode::independent || *delta.mode != DisplayMode::independent)) {
    // Taken as a copy before the loop writes to the same map. After Clear All nothing is found, so
    // nothing is spread.
    const std::optional<MediaItem> shared = sharedSceneItem(items, delta.primaryPosition);
    const bool heard = sceneAudioAt(audio, delta.primaryPosition);
    if (shared) {
      for (int position = 0; position < delta.displayCount; ++position) {
        items.set(position, shared);
        audio.set(position, heard);
      }
    }
  }
  // Explicit edits come after the spread, so an item set in the same delta replaces the shared one
  // at its position.
  if (delta.mode) mode = *delta.mode;
  for (const auto& [position, item] : delta.items) items.set(position, item);
  for (const auto& [position, on] : delta.audio) audio.set(position, on);
}

}  // namespace quorvel
