// The decisions of the server selection dialog apart from its widgets: the linked import choices
// it offers and what it shows while searching or once servers were found. The dialog answers the
// choices; the main screen's connection plans its imports from them.
#pragma once

#include <vector>

namespace quorvel {

// The four imports offered when connecting. Content files and audio settings need the scenes
// (they are stored in them): checking either checks the scenes, and unchecking the scenes clears
// both. The global canvas stands alone.
class ServerImportChoices {
 public:
  bool canvas() const { return canvas_; }
  bool scenes() const { return scenes_; }
  bool contentFiles() const { return contentFiles_; }
  bool audio() const { return audio_; }

  void setCanvas(bool on) { canvas_ = on; }
  void setScenes(bool on);
  void setContentFiles(bool on);
  void setAudio(bool on);

 private:
  bool canvas_ = false;
  bool scenes_ = false;
  bool contentFiles_ = false;
  bool audio_ = false;
};

// The buttons of the server selection dialog.
enum class ServerSelectionButton { stopSearching, keepWaiting, cancel };

struct ServerSelectionLayout {
  bool searching = false;      // the spinner and "Searching for servers..." stand in the list's place
  bool importSection = false;  // the fold-out line and its checkboxes
  std::vector<ServerSelectionButton> buttons;
  bool operator==(const ServerSelectionLayout&) const = default;
};
ServerSelectionLayout describeServerSelection(bool searchingForKnownServer, int discoveredServers);

}  // namespace quorvel
