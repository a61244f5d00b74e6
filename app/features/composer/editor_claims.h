// Which of the editor's work may still write, and into which scene: one rule, held here.
//
// The editor shows one scene at a time. Each time a scene arrives in it (a card clicked, a scene
// reloaded after a change, the scene a live run put on air followed) a new *stay* begins. Two
// kinds of work write into the editor, and they give way by different rules:
//
//  - A scene's own load (what the editor opens to show a selected scene) takes the stay's claim
//    over every display and hands it to each editor load it starts, narrowed to that load's
//    display. A newer stay, or an operator's edit of the same displays, supersedes it; a load
//    under a superseded claim is refused at the claim (it opens nothing) and writes nothing, so a
//    scene clicked away while its file is still searched for or its video still opens never lands
//    in the scene clicked next.
//  - An operator's edit (content added or dropped into a box, a clear, a display-mode change, the
//    audio switch, a content setting) takes a fresh claim in the stay it was made in, and belongs
//    to that stay's scene. It shows in the editor only while its claim holds; when it completes it
//    is stored into its scene whatever is selected by then. Whether it is stored, and which of its
//    fields, is the store's question, not this one's (SceneStore keeps the order of the edits it
//    wrote, by the claims' serials).
//
// Claims are ordered by one serial. A claim holds while its stay is the one under way and nothing
// newer covers what it covers. A display-mode change covers every display in the editor (it
// rearranges the players), but replaces no display's content.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/models/scene_display_content.h"

namespace quorvel {

// Which scene the editor's content belongs to.
struct ShownScene {
  bool interval = false;
  std::string id;
  bool operator==(const ShownScene&) const = default;
};

enum class ClaimKind {
  // A scene's own load.
  sceneLoad,
  // An edit of what displays show (content added, dropped, cleared).
  content,
  // A display-mode change: every display, and the scene's mode.
  mode,
  // An edit that rearranges nothing (the audio switch, a content setting): it claims no display.
  setting,
};

// One scene's stay in the editor. Shared by the claims taken in it, which read its stamps.
struct EditorStay {
  uint64_t number = 0;
  std::optional<ShownScene> scene;
  // The newest claim over every display, per display, and of the display mode; the newest edit of
  // every display's content (a content edit in a shared mode, a clear of all).
  uint64_t allStamp = 0;
  std::map<std::string, uint64_t> displayStamps;
  uint64_t modeStamp = 0;
  uint64_t contentAllStamp = 0;
  // The scene's own load is done (a stay without a load is settled from the start).
  bool settled = true;
};

struct EditorClaim {
  std::shared_ptr<const EditorStay> stay;
  ClaimKind kind = ClaimKind::setting;
  // The display it covers; empty: every display (nothing for a setting).
  std::string displayId;
  uint64_t serial = 0;
  // Taken while a run was live.
  bool live = false;

  const std::optional<ShownScene>& scene() const;
  bool coversAll() const { return kind != ClaimKind::setting && displayId.empty(); }
};

// An operator's edit as the editor hands it to be stored: the claim it was made under (its stay
// names its scene), what it changes there, and whether the editor showed it when it was handed
// over (a load that gave way to something newer, or a display-mode change the editor did not
// carry out, did not).
struct SceneEdit {
  EditorClaim claim;
  SceneEditDelta delta;
  bool shown = false;
};

class EditorClaims {
 public:
  EditorClaims();
  // Whether a run is live now: claims taken while it is are marked so (none: never).
  void setLiveProbe(std::function<bool()> isLive) { isLive_ = std::move(isLive); }

  // A scene arrives in the editor (none: the editor is emptied of any scene). Every claim taken
  // before gives way. Answers the scene load's own claim over every display; the stay is settled
  // by `settle` with it.
  EditorClaim arrive(std::optional<ShownScene> scene);
  // A live run put `scene` into the editor without a load of the editor's: a settled stay.
  void follow(ShownScene scene);
  // The scene load behind `sceneClaim` is done, if its stay is still under way.
  void settle(const EditorClaim& sceneClaim);

  // `parent` narrowed to one display, for a load it hands on: none when its stay has ended or
  // something newer covers that display (the load is refused).
  std::optional<EditorClaim> narrow(const EditorClaim& parent, const std::string& displayId) const;

  // An operator's edit in the stay under way.
  EditorClaim claimDisplay(const std::string& displayId);
  EditorClaim claimAll();
  EditorClaim claimMode();
  EditorClaim claimSetting();

  // The claim's stay is under way and nothing newer covers what it covers.
  bool holds(const EditorClaim& claim) const;
  bool isCurrentStay(const EditorClaim& claim) const { return claim.stay == current_; }
  // Within its own stay a newer edit took the claim's place: a newer content edit of the same
  // displays (for a content edit; a display-mode change replaces no display's content), a newer
  // claim of the same displays (for a scene load) or a newer display-mode change (for a mode
  // change). A failure of a replaced edit is not told: the operator has moved on.
  bool replaced(const EditorClaim& claim) const;

  // The scene of the stay under way (none before the first).
  const std::optional<ShownScene>& shown() const { return current_->scene; }
  bool settled() const { return current_->settled; }

 private:
  EditorClaim stamp(ClaimKind kind, std::string displayId);
  static bool coveredByNewer(const EditorClaim& claim);

  std::shared_ptr<EditorStay> current_;
  uint64_t serial_ = 0;
  uint64_t stays_ = 0;
  std::function<bool()> isLive_;
};

}  // namespace quorvel
