// A menu described as data: the box menus, the canvas background menu and the Go Live drop-down
// build one of these from their inputs (so tests read the entries, their order and state), and
// one helper turns it into a QMenu.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <string>
#include <vector>

#include "app/features/canvas/glyphs.h"

class QMenu;
class QWidget;

namespace quorvel {

// The role colours the Parts give menu entries.
enum class MenuTone { normal, destructive, info, warning };

struct MenuEntry {
  enum class Kind { action, divider, submenu };
  Kind kind = Kind::action;
  std::string id;  // stable name for tests and lookups
  QString text;
  Glyph icon = Glyph::none;
  MenuTone tone = MenuTone::normal;
  bool enabled = true;
  bool checked = false;  // shows a check mark
  std::function<void()> action;
  std::vector<MenuEntry> children;  // submenu entries

  static MenuEntry divider() {
    MenuEntry e;
    e.kind = Kind::divider;
    return e;
  }
};

using MenuModel = std::vector<MenuEntry>;

// The entry with `id` (searching submenus too), or null.
const MenuEntry* findMenuEntry(const MenuModel& model, const std::string& id);
// The ids in order, dividers as "-" (submenus not expanded).
std::vector<std::string> menuIds(const MenuModel& model);

// Fills `menu` with the entries; choosing one runs its action after the menu has closed.
void populateMenu(QMenu* menu, const MenuModel& model);

}  // namespace quorvel
