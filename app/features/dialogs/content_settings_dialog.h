// The content settings dialog of one display: the fit mode of a video or image, or the address
// and automatic reload of a web page. Save answers the edited copy, Clear a clear request,
// Cancel (or Escape) nothing; the dialog changes nothing itself.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/features/dialogs/content_settings_model.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace quorvel {

class FitModeRow;

class ContentSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  ContentSettingsDialog(QWidget* parent, MediaItem item, DisplayMode displayMode, const QString& displayName);
  static QCoro::Task<std::optional<ContentSettingsResult>> show(QWidget* parent, MediaItem item,
                                                                DisplayMode displayMode, QString displayName);

  const std::optional<ContentSettingsResult>& result() const { return result_; }
  ContentSettingsModel& model() { return model_; }
  QLineEdit* urlField() const { return url_; }
  QLabel* errorLabel() const { return error_; }
  void selectFitMode(ContentFitMode mode);
  void save();
  void clearContent();

 private:
  void showError();

  ContentSettingsModel model_;
  QLineEdit* url_ = nullptr;
  QLabel* error_ = nullptr;
  QComboBox* refresh_ = nullptr;
  std::vector<FitModeRow*> rows_;
  std::optional<ContentSettingsResult> result_;
};

}  // namespace quorvel
