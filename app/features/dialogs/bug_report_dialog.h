// The bug report dialog: draws a BugReportModel and forwards the operator's input to it. Modal;
// Cancel / Not Now and Escape close it, except while a report is being sent. After a successful
// report it shows the thank-you view and closes itself 2 s later.
#pragma once

#include <QtWidgets/QDialog>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/features/dialogs/bug_report_model.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QProgressBar;
class QStackedWidget;
class QWidget;
class QVBoxLayout;

namespace quorvel {

class PreferencesService;

class BugReportDialog : public QDialog {
  Q_OBJECT

 public:
  BugReportDialog(QWidget* parent, bool isImproperShutdown, std::optional<QString> prefilledDescription,
                  BugReportPorts ports, qv::Clock& clock);
  ~BugReportDialog() override;

  // The ports over the report service, the settings store and the program's URL opener. A dialog
  // given ports without a file picker uses Qt's, window-modal over itself.
  static BugReportPorts ports(BugReportService& service, PreferencesService& prefs,
                              std::function<bool(const QUrl&)> openUrl);

  BugReportModel& model() { return *model_; }
  QLineEdit* summaryField() const { return summary_; }
  QPlainTextEdit* detailsField() const { return details_; }
  QPlainTextEdit* stepsField() const { return steps_; }
  QLineEdit* emailField() const { return email_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* submitButton() const { return submit_; }
  QPushButton* closeButton() const { return close_; }
  QWidget* typeSelector() const { return typeRow_; }
  QWidget* stepsSection() const { return stepsSection_; }
  QStackedWidget* pages() const { return pages_; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void refresh();
  void rebuildChips();

  std::unique_ptr<BugReportModel> model_;
  QStackedWidget* pages_ = nullptr;
  QLabel* titleIcon_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* typeRow_ = nullptr;
  QButtonGroup* typeGroup_ = nullptr;
  QLineEdit* summary_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QWidget* stepsSection_ = nullptr;
  QPlainTextEdit* steps_ = nullptr;
  QWidget* chips_ = nullptr;
  QVBoxLayout* chipsLayout_ = nullptr;
  QPushButton* addFiles_ = nullptr;
  QLineEdit* email_ = nullptr;
  QCheckBox* includeLogs_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* submit_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* thanks_ = nullptr;
  size_t shownChips_ = size_t(-1);
};

}  // namespace quorvel
