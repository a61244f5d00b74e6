#include "app/features/canvas/menu_model.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>

namespace quorvel {

const MenuEntry* findMenuEntry(const MenuModel& model, const std::string& id) {
  for (const MenuEntry& e : model) {
    if (e.id == id && e.kind != MenuEntry::Kind::divider) return &e;
    if (const MenuEntry* child = findMenuEntry(e.children, id)) return child;
  }
  return nullptr;
}

std::vector<std::string> menuIds(const MenuModel& model) {
  std::vector<std::string> ids;
  for (const MenuEntry& e : model) ids.push_back(e.kind == MenuEntry::Kind::divider ? "-" : e.id);
  return ids;
}

namespace {

// Destructive entries are red and info entries blue (icons); disabled entries grey.
QColor toneColour(MenuTone tone, bool enabled) {
  if (!enabled) return tones::muted;
  switch (tone) {
    case MenuTone::destructive: return tones::error;
    case MenuTone::info: return tones::info;
    case MenuTone::warning: return tones::warning;
    case MenuTone::normal: break;
  }
  return tones::muted;
}

}  // namespace

namespace {

// Menu texts are shown as given: an ampersand is not a mnemonic marker. A checked entry carries
// its check mark at the right edge (an entry's own icon takes the place where styles draw one).
QString menuText(const MenuEntry& e) {
  QString text = e.text;
  text.replace('&', "&&");
  if (e.checked) text += QString::fromUtf8("\t\u2713");
  return text;
}

}  // namespace

void populateMenu(QMenu* menu, const MenuModel& model) {
  for (const MenuEntry& e : model) {
    if (e.kind == MenuEntry::Kind::divider) {
      menu->addSeparator();
      continue;
    }
    if (e.kind == MenuEntry::Kind::submenu) {
      QMenu* sub = menu->addMenu(glyphIcon(e.icon, toneColour(e.tone, e.enabled)), menuText(e));
      sub->setEnabled(e.enabled);
      sub->menuAction()->setObjectName(QString::fromStdString(e.id));
      populateMenu(sub, e.children);
      continue;
    }
    QAction* action = menu->addAction(glyphIcon(e.icon, toneColour(e.tone, e.enabled)), menuText(e));
    action->setObjectName(QString::fromStdString(e.id));
    action->setEnabled(e.enabled);
    if (e.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (e.action) {
      // After the menu has closed, so an action that opens a dialog finds no menu in its way.
      auto fn = e.action;
      QObject::connect(action, &QAction::triggered, menu, [fn] { QTimer::singleShot(0, fn); });
    }
  }
}

}  // namespace quorvel
