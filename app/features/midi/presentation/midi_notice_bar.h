// A transient message bar at the bottom of a window, for errors that replace a dialog.
#pragma once

#include <QtCore/QString>

class QWidget;
class QLabel;

namespace quorvel {

class MidiNoticeBar {
 public:
  static constexpr int64_t kShowMs = 4000;
  // Shows `text` on a red bar at the bottom of the window of `context`; it goes away by itself.
  static QLabel* showError(QWidget* context, const QString& text);
};

}  // namespace quorvel
