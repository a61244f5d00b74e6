// The demo mode dialog: the operator picks how many columns and rows of virtual full-HD displays
// stand in for the real ones; Enter Demo Mode answers the grid, Cancel (or Escape) nothing.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>

#include "app/features/dialogs/demo_mode_grid.h"

class QLabel;
class QPushButton;

namespace quorvel {

class AppLocalizations;

class DemoModeDialog : public QDialog {
  Q_OBJECT

 public:
  DemoModeDialog(QWidget* parent, const AppLocalizations& l10n);
  const DemoModeGrid& grid() const { return grid_; }
  const std::optional<DemoDisplayConfig>& result() const { return result_; }

 private:
  struct Counter {
    QPushButton* minus = nullptr;
    QLabel* value = nullptr;
    QPushButton* plus = nullptr;
  };
  QWidget* buildCounter(const QString& label, Counter& counter, const char* name);
  // Shows the current grid in the counters, the preview and the summary.
  void refresh();

  const AppLocalizations& l10n_;
  DemoModeGrid grid_;
  Counter columns_;
  Counter rows_;
  QWidget* preview_;
  QLabel* summary_;
  std::optional<DemoDisplayConfig> result_;
};

}  // namespace quorvel
