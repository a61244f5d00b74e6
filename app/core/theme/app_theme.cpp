/*
 * Gives the application its dark look. applyAppTheme sets the style and palette once per process,
 * then puts the menu style sheet on whichever root widget it is given. The button style is
 * separate: it is returned as text for a caller to set on its own widgets.
 */
#include "app/core/theme/app_theme.h"

#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QWidget>

#include "app/core/theme/app_colors.h"

namespace quorvel {

QPalette appPalette() {
  QPalette p;
  const QColor window = AppColors::windowBackground(), surface = AppColors::surface(), text = AppColors::textPrimary();
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, surface);
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, surface);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x2a, 0x2a));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Highlight, AppColors::primary());
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, AppColors::info());
  // Left unset, the hint text of empty fields keeps the light palette's (black at half strength),
  // which is next to invisible on these dark fields.
  p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
  // setColor without a group sets the role for every group, so the disabled greys must come after
  // the general colours or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x60, 0x60, 0x60));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x60, 0x60, 0x60));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x60, 0x60, 0x60));
  return p;
}

QString primaryButtonStyle() {
  // name() yields #rrggbb without alpha, which suits these opaque colours.
  return QString(
             "QPushButton { background: %1; color: white; border: none; border-radius: 4px; padding: 8px 16px; }"
             "QPushButton:hover { background: %2; }"
             "QPushButton:focus { border: 1px solid %3; }")
      .arg(AppColors::primary().name(), AppColors::primary().lighter(115).name(), AppColors::textPrimary().name());
}

void applyAppTheme(QWidget* root) {
  static bool applied = false;
  // The flag is raised only when an application object exists, so a call made too early leaves
  // this step to a later one. A null root still gets the style and palette applied.
  if (!applied && qApp) {
    applied = true;
    // create returns null for a style it cannot find; the current style then stays.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    QApplication::setPalette(appPalette());
  }
  if (root) {
    // The hover colour is translucent and name() would drop its alpha, so it is written out as
    // roughly rgba(33,150,243,0.3).
    const QColor hover = AppColors::accentHover();
    const QString rgba =
        QString("rgba(%1,%2,%3,%4)").arg(hover.red()).arg(hover.green()).arg(hover.blue()).arg(hover.alphaF());
    // Replaces any style sheet the root had before. Both selected rules use %1, so a single arg
    // fills them.
    root->setStyleSheet(QString("QMenuBar { background: transparent; }"
                                "QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: 4px; }"
                                "QMenuBar::item:selected { background: %1; }"
                                "QMenu { background: #1e1e1e; border: 1px solid #333333; padding: 4px; }"
                                "QMenu::item { padding: 5px 24px 5px 12px; border-radius: 3px; }"
                                "QMenu::item:selected { background: %1; }"
                                "QMenu::separator { height: 1px; background: #333333; margin: 4px 6px; }")
                            .arg(rgba));
  }
}

}  // namespace quorvel
