/*
 * Keeps the linked import choices consistent as they are switched, and derives the dialog's layout
 * from the search mode and the server count.
 */
#include "app/features/server_import/server_selection_model.h"

namespace quorvel {

void ServerImportChoices::setScenes(bool on) {
  scenes_ = on;
  if (!on) {
    contentFiles_ = false;
    audio_ = false;
  }
}

void ServerImportChoices::setContentFiles(bool on) {
  // Switching content files off leaves the scenes checked, since scenes can be imported without
  // them.
  contentFiles_ = on;
  if (on) scenes_ = true;
}

void ServerImportChoices::setAudio(bool on) {
  audio_ = on;
  if (on) scenes_ = true;
}

ServerSelectionLayout describeServerSelection(bool searchingForKnownServer, int discoveredServers) {
  ServerSelectionLayout layout;
  // The spinner and the import section exclude each other: 0 servers show the first, 1 or more the
  // second.
  layout.searching = discoveredServers <= 0;
  layout.importSection = discoveredServers > 0;
  if (searchingForKnownServer)
    layout.buttons = {ServerSelectionButton::stopSearching, ServerSelectionButton::keepWaiting};
  else
    layout.buttons = {ServerSelectionButton::cancel};
  return layout;
}

}  // namespace quorvel
