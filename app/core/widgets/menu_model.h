// A menu described as data: the box menus, the canvas background menu and the Go Live drop-down
// build one of these from their inputs (so tests read the entries, their order and state), and
// one helper turns it into a QMenu.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <functional>
#include <string>
#include <vector>

#include "app/core/widgets/glyphs.h"

class QMenu;
class QWidget;

namespace quorvel {

// The role colours menu entries take.
enum class MenuTone { normal, destructive, info, warning };

struct MenuEntry {
  enum class Kind { action, divider, submenu };
  Kind kind = Kind::action;
  std::string id;  // stable name for tests and lookups
  QString text;
  Glyph icon = Glyph::none;
  MenuTone tone = MenuTone::normal;
  bool toneInText = true;  // the tone colours the text too, not only the icon
  bool enabled = true;
  bool checked = false;  // shows a check mark
  bool mixed = false;    // a choice some of the things concerned have: a dot in place of the check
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

// A menu of the entries, owned by `parent`; choosing one runs its action after the menu has
// closed. An enabled entry with a tone shows it in its icon and, unless `toneInText` is off, in
// its text (red destructive entries, blue information, orange warnings).
QMenu* buildMenu(const MenuModel& model, QWidget* parent);

// The global point where a menu of `size` opens at `y` (the anchor's coordinates; negative is
// above it), lined up with the anchor's leading edge (left, or right in a right-to-left layout),
// or with its trailing edge when `alignTrailing`.
QPoint menuOrigin(const QWidget* anchor, QSize size, int y, bool alignTrailing);

}  // namespace quorvel
