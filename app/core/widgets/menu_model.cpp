#include "app/core/widgets/menu_model.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOptionMenuItem>
#include <QtWidgets/QWidget>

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

constexpr const char* kTextColourProperty = "quorvel_textColour";

// Destructive entries are red, info entries blue and warning entries orange; disabled entries
// grey.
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

// Menu texts are shown as given: an ampersand is not a mnemonic marker. A checked entry with an
// icon of its own carries its check mark at the trailing edge (the icon takes the place where
// styles draw one; without an icon the style draws it); a mixed choice carries a dot there.
QString menuText(const MenuEntry& e) {
  QString text = e.text;
  text.replace('&', "&&");
  if (e.checked && e.icon != Glyph::none) {
    text += QString::fromUtf8("\t\u2713");
  } else if (e.mixed && !e.checked) {
    text += QString::fromUtf8("\t\u2022");
  }
  return text;
}

// A QMenu whose entries may have a text colour of their own: styles draw every entry's text in
// the menu's palette, so the palette of each entry's style option is changed before it is drawn.
class ModelMenu : public QMenu {
 public:
  using QMenu::QMenu;

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    const QVariant colour = action ? action->property(kTextColourProperty) : QVariant();
    if (!colour.isValid() || !action->isEnabled()) return;
    const QColor c = colour.value<QColor>();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      for (QPalette::ColorRole role :
           {QPalette::Text, QPalette::ButtonText, QPalette::WindowText, QPalette::HighlightedText})
        option->palette.setColor(group, role, c);
  }
};

void setTextTone(QAction* action, const MenuEntry& e) {
  if (e.tone != MenuTone::normal && e.toneInText) action->setProperty(kTextColourProperty, toneColour(e.tone, true));
}

void populateMenu(QMenu* menu, const MenuModel& model) {
  for (const MenuEntry& e : model) {
    if (e.kind == MenuEntry::Kind::divider) {
      menu->addSeparator();
      continue;
    }
    if (e.kind == MenuEntry::Kind::submenu) {
      auto* sub = new ModelMenu(menuText(e), menu);
      sub->setIcon(glyphIcon(e.icon, toneColour(e.tone, e.enabled)));
      menu->addMenu(sub);
      sub->setEnabled(e.enabled);
      sub->menuAction()->setObjectName(QString::fromStdString(e.id));
      setTextTone(sub->menuAction(), e);
      populateMenu(sub, e.children);
      continue;
    }
    QAction* action = menu->addAction(glyphIcon(e.icon, toneColour(e.tone, e.enabled)), menuText(e));
    action->setObjectName(QString::fromStdString(e.id));
    action->setEnabled(e.enabled);
    setTextTone(action, e);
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

}  // namespace

QMenu* buildMenu(const MenuModel& model, QWidget* parent) {
  auto* menu = new ModelMenu(parent);
  populateMenu(menu, model);
  return menu;
}

QPoint menuOrigin(const QWidget* anchor, QSize size, int y, bool alignTrailing) {
  const bool rightEdge = alignTrailing != anchor->isRightToLeft();
  return anchor->mapToGlobal(QPoint(rightEdge ? anchor->width() - size.width() : 0, y));
}

}  // namespace quorvel
