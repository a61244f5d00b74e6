// The panel's multi-selection of scenes with its anchor, and the list maths of dragging a card:
// plain values, so the click rules and index conversions are tested without widgets.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

enum class ClickModifier { none, control, shift };

class SceneSelection {
 public:
  // In the order the ids were added.
  const std::vector<std::string>& ids() const { return ids_; }
  const std::optional<std::string>& anchor() const { return anchor_; }
  bool contains(const std::string& id) const;
  int size() const { return static_cast<int>(ids_.size()); }

  // A primary click on a card. `selectedId` is the scene the editor shows, `orderedIds` the ids
  // of the list in list order. Answers true when the click is a plain one, whose scene the panel
  // reports to the main screen; Control and Shift clicks only change the selection. Control is
  // tested before Shift; Shift without an anchor counts as a plain click.
  bool click(const std::string& id, ClickModifier modifier, const std::optional<std::string>& selectedId,
             const std::vector<std::string>& orderedIds);
  // Empties the selection and clears the anchor.
  void clear();
  // Empties the selection and keeps the anchor.
  void clearIds() { ids_.clear(); }
  // Empties the selection and makes `id` the anchor.
  void restartAt(const std::string& id);

 private:
  std::vector<std::string> ids_;
  std::optional<std::string> anchor_;
};

// The slot (0..count) a card dropped with its centre at `y` goes to, given the vertical centres of
// the list's cards in list order: before the first card whose centre lies below `y`.
int dropSlotAt(int y, const std::vector<int>& cardCentres);
// The index a card moved from `oldIndex` to drop slot `slot` takes once it has been removed from
// its old place; none when the drop leaves the order as it was.
std::optional<int> reorderTarget(int oldIndex, int slot);

}  // namespace quorvel
