/*
 * Keeps the multi-selection and its anchor, and turns a drop height into a list index. Control
 * toggles one id, Shift takes the range between anchor and click, and both Control and plain
 * clicks move the anchor. For a drag, dropSlotAt yields a gap between cards, which reorderTarget
 * converts to an index.
 */
#include "app/features/schedule/scene_selection.h"

#include <algorithm>

namespace quorvel {

bool SceneSelection::contains(const std::string& id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

bool SceneSelection::click(const std::string& id, ClickModifier modifier, const std::optional<std::string>& selectedId,
                           const std::vector<std::string>& orderedIds) {
  if (modifier == ClickModifier::control) {
    std::vector<std::string> next = ids_;
    // The first Ctrl-click starts a selection of the scene in the editor and the clicked one.
    if (next.empty() && selectedId) next.push_back(*selectedId);
    auto it = std::find(next.begin(), next.end(), id);
    if (it != next.end()) {
      next.erase(it);
    } else {
      next.push_back(id);
    }
    ids_ = std::move(next);
    anchor_ = id;
    return false;
  }
  if (modifier == ClickModifier::shift && anchor_) {
    auto a = std::find(orderedIds.begin(), orderedIds.end(), *anchor_);
    auto b = std::find(orderedIds.begin(), orderedIds.end(), id);
    if (a == orderedIds.end() || b == orderedIds.end()) return false;
    if (b < a) std::swap(a, b);
    // The range replaces the ids and the anchor stays, so another Shift-click measures from the
    // same card.
    ids_.assign(a, b + 1);
    return false;
  }
  restartAt(id);
  return true;
}

void SceneSelection::clear() {
  ids_.clear();
  anchor_.reset();
}

void SceneSelection::restartAt(const std::string& id) {
  ids_.clear();
  anchor_ = id;
}

int dropSlotAt(int y, const std::vector<int>& cardCentres) {
  int slot = 0;
  while (slot < static_cast<int>(cardCentres.size()) && cardCentres[static_cast<size_t>(slot)] <= y) ++slot;
  return slot;
}

std::optional<int> reorderTarget(int oldIndex, int slot) {
  // Removing the card shifts later slots down by one: from index 1, slot 3 gives 2, while slots 1
  // and 2 both give 1, which is no move.
  const int target = oldIndex < slot ? slot - 1 : slot;
  if (target == oldIndex) return std::nullopt;
  return target;
}

}  // namespace quorvel
