// The URL input dialog: the operator types a secure web address and picks how often the page
// reloads; Load answers a web page item, Cancel (or Escape) nothing.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/models/media_item.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace quorvel {

class UrlInputDialog : public QDialog {
  Q_OBJECT

 public:
  explicit UrlInputDialog(QWidget* parent);
  // Opens the dialog modally over `parent`'s window and answers its item, or none.
  static QCoro::Task<std::optional<MediaItem>> show(QWidget* parent);

  const std::optional<MediaItem>& result() const { return result_; }
  QLineEdit* field() const { return field_; }
  QComboBox* refreshBox() const { return refresh_; }
  QLabel* errorLabel() const { return error_; }
  // Load: closes with the item, or shows why the address is refused.
  void submit();

 private:
  QLineEdit* field_;
  QLabel* error_;
  QComboBox* refresh_;
  std::optional<MediaItem> result_;
};

// Texts of the refresh intervals in their order, for the dialogs' drop-downs.
class AppLocalizations;
QStringList refreshIntervalLabels(const AppLocalizations& l10n);

}  // namespace quorvel
