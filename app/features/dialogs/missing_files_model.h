// The missing files dialog's state and operations: one entry per file that could not be found,
// found again by the automatic search, by a folder search or by hand, every found file checked
// against the size and SHA-256 recorded for it. The dialog changes no scene: it ends with a map
// from old path to new path that the caller applies.
//
// A plain class: pickers and file checks are ports, so tests script them; the widget shows the
// entries and calls the operations.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/import_result.h"
#include "app/core/services/file_hash_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/features/dialogs/dialog_port.h"

namespace quorvel {

class AppLocalizations;

struct MissingFilesPorts {
  // Several files (none when cancelled), or one file.
  std::function<QCoro::Task<QStringList>(QString title, QStringList extensions)> pickFiles;
  std::function<QCoro::Task<std::optional<QString>>(QString title, QStringList extensions)> pickFile;
  std::function<QCoro::Task<std::optional<QString>>(QString title)> pickFolder;
  std::function<QCoro::Task<std::optional<int64_t>>(QString path)> fileSize;
  std::function<QCoro::Task<std::optional<QString>>(QString path)> computeHash;
  std::function<QCoro::Task<std::vector<FileCandidate>>(
      QString folder, QString fileName, std::optional<QString> expectedHash, std::optional<int64_t> expectedSize)>
      findAndVerifyFiles;
  std::function<QCoro::Task<std::vector<FileResolutionResult>>(std::vector<UnresolvedFileInfo> files,
                                                               FileResolutionService::Progress progress,
                                                               std::optional<QString> referenceFolder)>
      autoResolveFiles;
};

struct MissingFileEntry {
  UnresolvedFileInfo info;
  std::optional<QString> resolvedPath;
  bool isVerified = false;
  bool hashMatches = false;
  std::optional<QString> warning;
};

class MissingFilesModel {
 public:
  // `rebuild` runs after every change the screen must show. Every port is required (throws
  // std::invalid_argument naming the missing one).
  MissingFilesModel(MissingFilesContext context, std::vector<UnresolvedFileInfo> missing,
                    std::optional<QString> referenceFolder, MissingFilesPorts ports,
                    std::function<const AppLocalizations&()> l10n, std::function<void()> rebuild);
  ~MissingFilesModel();
  MissingFilesModel(const MissingFilesModel&) = delete;
  MissingFilesModel& operator=(const MissingFilesModel&) = delete;

  MissingFilesContext context() const { return context_; }
  const std::vector<MissingFileEntry>& entries() const { return entries_; }
  bool isBusy() const { return busy_; }
  const QString& progressMessage() const { return progressMessage_; }
  double progress() const { return progress_; }
  int locatedCount() const;

  QCoro::Task<void> locateFiles();
  QCoro::Task<void> locateSingleFile(size_t index);
  QCoro::Task<void> searchFolder();
  QCoro::Task<void> autoLocate();
  void clear(size_t index);
  // The dialog's two endings.
  MissingFilesResult apply() const;
  MissingFilesResult skip() const;

  // A file picked by hand, checked only against what is recorded for it.
  QCoro::Task<void> verify(size_t index, QString path);

  static QString formatFileSize(std::optional<int64_t> bytes);

 private:
  void setBusy(bool busy, QString message = {}, double progress = 0.0);
  std::vector<size_t> openEntries() const;

  MissingFilesContext context_;
  std::vector<MissingFileEntry> entries_;
  std::optional<QString> referenceFolder_;
  MissingFilesPorts ports_;
  std::function<const AppLocalizations&()> l10n_;
  std::function<void()> rebuild_;
  bool busy_ = false;
  QString progressMessage_;
  double progress_ = 0.0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
