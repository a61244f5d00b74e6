// The network sync dialogs of the main window: the server selection (the discovered servers, the
// fold-out import choices and the role buttons), the question about files that already exist in
// the destination folder, the notice about local HTML pages that cannot travel, and the question
// about extra local scenes. Thin views: the choices' linkage and the layout are
// server_selection_model's.
#pragma once

#include <QtWidgets/QDialog>
#include <vector>

#include "app/features/server_import/server_import_dialog_port.h"
#include "app/features/server_import/server_selection_model.h"

class QCheckBox;
class QListWidget;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace quorvel {

class AppLocalizations;

class ServerSelectionDialog : public QDialog {
 public:
  ServerSelectionDialog(QWidget* parent, bool isSearchingForKnownServer, ServerListSource servers,
                        const AppLocalizations& l10n);
  ~ServerSelectionDialog() override;
  const ServerSelectionAnswer& answer() const { return answer_; }
  const ServerImportChoices& choices() const { return choices_; }
  // Chooses the server in row `row` (as a press on it does).
  void chooseRow(int row);

 private:
  void refreshServers();
  void showChoices();
  void setImportUnfolded(bool unfolded);

  bool searchingForKnown_;
  ServerListSource source_;
  std::vector<ServerInfo> servers_;
  ServerImportChoices choices_;
  ServerSelectionAnswer answer_;
  qv::Subscription subscription_;
  bool unfolded_ = false;
  QStackedWidget* body_ = nullptr;
  QListWidget* list_ = nullptr;
  QWidget* importSection_ = nullptr;
  QToolButton* foldOut_ = nullptr;
  QWidget* checks_ = nullptr;
  QCheckBox* canvasBox_ = nullptr;
  QCheckBox* scenesBox_ = nullptr;
  QCheckBox* contentBox_ = nullptr;
  QCheckBox* audioBox_ = nullptr;
  QString foldOutText_;
};

// "Files Already Exist": accepted with overwrite() true or false; rejected for Cancel.
class OverwriteFilesDialog : public QDialog {
 public:
  OverwriteFilesDialog(QWidget* parent, const std::vector<QString>& fileNames, const AppLocalizations& l10n);
  bool overwrite() const { return overwrite_; }

 private:
  bool overwrite_ = false;
};

QDialog* makeSkippedLocalHtmlDialog(QWidget* parent, const std::vector<QString>& names, const AppLocalizations& l10n);
// "Import Scenes?": accepted for Import.
QDialog* makeDeleteExtraScenesDialog(QWidget* parent, int serverCount, int localCount, const AppLocalizations& l10n);

}  // namespace quorvel
