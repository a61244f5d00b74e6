/*
 * Keeps order among the pieces of work that write into the editor. arrive and follow replace the
 * current stay with a new one; stamp draws the next number from a single counter and, for anything
 * but a setting, records it in the current stay under what the claim covers. A claim carries its
 * own number and shares its stay, so holds and replaced only compare that number with stamps
 * recorded later. Stays are compared by pointer, so a claim from an ended stay stops holding
 * without being touched.
 */
#include "app/features/composer/editor_claims.h"

namespace quorvel {

const std::optional<ShownScene>& EditorClaim::scene() const {
  static const std::optional<ShownScene> none;
  return stay ? stay->scene : none;
}

EditorClaims::EditorClaims() : current_(std::make_shared<EditorStay>()) {}

EditorClaim EditorClaims::arrive(std::optional<ShownScene> scene) {
  auto stay = std::make_shared<EditorStay>();
  stay->number = ++stays_;
  stay->scene = std::move(scene);
  stay->settled = false;
  // The stamp and the claim share one serial; the tests for something newer use a strict
  // greater-than, so the claim does not supersede itself.
  stay->allStamp = ++serial_;
  current_ = stay;
  return EditorClaim{current_, ClaimKind::sceneLoad, {}, stay->allStamp};
}

void EditorClaims::follow(ShownScene scene) {
  auto stay = std::make_shared<EditorStay>();
  stay->number = ++stays_;
  stay->scene = std::move(scene);
  stay->allStamp = ++serial_;
  current_ = stay;
}

void EditorClaims::settle(const EditorClaim& sceneClaim) {
  if (sceneClaim.stay == current_) current_->settled = true;
}

std::optional<EditorClaim> EditorClaims::narrow(const EditorClaim& parent, const std::string& displayId) const {
  if (parent.stay != current_ || parent.kind == ClaimKind::setting) return std::nullopt;
  if (!parent.displayId.empty() && parent.displayId != displayId) return std::nullopt;
  // The copy keeps the parent's serial: if the parent took 5 and this display was edited at 7, the
  // narrowed claim is refused.
  EditorClaim narrowed = parent;
  narrowed.displayId = displayId;
  if (coveredByNewer(narrowed)) return std::nullopt;
  return narrowed;
}

EditorClaim EditorClaims::stamp(ClaimKind kind, std::string displayId) {
  const uint64_t serial = ++serial_;
  switch (kind) {
    // Takes a serial but leaves no stamp, so it supersedes no other claim.
    case ClaimKind::setting: break;
    case ClaimKind::mode:
      current_->modeStamp = serial;
      current_->allStamp = serial;
      break;
    case ClaimKind::sceneLoad:
    case ClaimKind::content:
      if (displayId.empty()) {
        current_->allStamp = serial;
        if (kind == ClaimKind::content) current_->contentAllStamp = serial;
      } else {
        current_->displayStamps[displayId] = serial;
      }
      break;
  }
  EditorClaim claim{current_, kind, std::move(displayId), serial};
  claim.live = isLive_ && isLive_();
  return claim;
}

EditorClaim EditorClaims::claimDisplay(const std::string& displayId) { return stamp(ClaimKind::content, displayId); }
EditorClaim EditorClaims::claimAll() { return stamp(ClaimKind::content, {}); }
EditorClaim EditorClaims::claimMode() { return stamp(ClaimKind::mode, {}); }
EditorClaim EditorClaims::claimSetting() { return stamp(ClaimKind::setting, {}); }

bool EditorClaims::coveredByNewer(const EditorClaim& claim) {
  if (claim.kind == ClaimKind::setting || !claim.stay) return false;
  const EditorStay& stay = *claim.stay;
  if (stay.allStamp > claim.serial) return true;
  if (claim.displayId.empty()) {
    // One newer display is enough to end a claim over all.
    for (const auto& [id, serial] : stay.displayStamps)
      if (serial > claim.serial) return true;
    return false;
  }
  const auto it = stay.displayStamps.find(claim.displayId);
  return it != stay.displayStamps.end() && it->second > claim.serial;
}

bool EditorClaims::holds(const EditorClaim& claim) const { return claim.stay == current_ && !coveredByNewer(claim); }

bool EditorClaims::replaced(const EditorClaim& claim) const {
  if (!claim.stay) return false;
  switch (claim.kind) {
    case ClaimKind::setting: return false;
    case ClaimKind::mode: return claim.stay->modeStamp > claim.serial;
    case ClaimKind::sceneLoad: return coveredByNewer(claim);
    case ClaimKind::content: {
      const EditorStay& stay = *claim.stay;
      // A mode change at 5 raises allStamp but not contentAllStamp, so a content edit at 4 stops
      // holding without counting as replaced.
      if (stay.contentAllStamp > claim.serial) return true;
      for (const auto& [id, serial] : stay.displayStamps)
        if (serial > claim.serial && (claim.displayId.empty() || id == claim.displayId)) return true;
      return false;
    }
  }
  return false;
}

}  // namespace quorvel
