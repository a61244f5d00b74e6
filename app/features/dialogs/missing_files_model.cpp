/*
 * Keeps the list of missing files and fills in a new path for each one that a picker, a folder
 * search or the resolution service finds. The asynchronous operations wait on a port, write the
 * outcome into entries_ and have rebuild_ refresh the screen. An entry with a resolvedPath counts
 * as located, verified or not; the batch operations work on the others, the open ones. The model
 * may be destroyed during a wait, so the coroutines test a weak pointer to alive_ before they
 * touch members again.
 */
#include "app/features/dialogs/missing_files_model.h"

#include <exception>
#include <set>
#include <stdexcept>

#include "app/core/models/media_item.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

QStringList supportedExtensions() {
  QStringList out;
  for (const auto& e : MediaItem::allSupportedExtensions()) out << QString::fromStdString(e);
  return out;
}

// Cuts at both separators: "D:\clips/day1\intro.mp4" becomes "day1\intro.mp4", then "intro.mp4".
QString fileNameOf(const QString& path) {
  const QString afterSlash = path.section('/', -1);
  return afterSlash.section('\\', -1);
}

}  // namespace

MissingFilesModel::MissingFilesModel(MissingFilesContext context, std::vector<UnresolvedFileInfo> missing,
                                     std::optional<QString> referenceFolder, MissingFilesPorts ports,
                                     std::function<const AppLocalizations&()> l10n, std::function<void()> rebuild)
    : context_(context),
      referenceFolder_(std::move(referenceFolder)),
      ports_(std::move(ports)),
      l10n_(std::move(l10n)),
      rebuild_(std::move(rebuild)) {
  auto need = [](bool present, const char* name) {
    if (!present) throw std::invalid_argument(std::string("MissingFilesPorts.") + name + " is missing");
  };
  need(bool(ports_.pickFiles), "pickFiles");
  need(bool(ports_.pickFile), "pickFile");
  need(bool(ports_.pickFolder), "pickFolder");
  need(bool(ports_.fileSize), "fileSize");
  need(bool(ports_.computeHash), "computeHash");
  need(bool(ports_.findAndVerifyFiles), "findAndVerifyFiles");
  need(bool(ports_.autoResolveFiles), "autoResolveFiles");
  need(bool(l10n_), "l10n");
  need(bool(rebuild_), "rebuild");
  // One entry per missing path, however many scenes use it: relocating it relocates every use.
  std::set<std::string> listed;
  for (auto& info : missing) {
    // insert reports false for a path already listed, so the first record is kept and later
    // duplicates are dropped with their size and hash.
    if (!listed.insert(info.path).second) continue;
    entries_.push_back(MissingFileEntry{std::move(info), std::nullopt, false, false, std::nullopt});
  }
}

// Destroying the model releases the lasting owner of alive_, so lock() in a suspended coroutine
// then gives null and it ends without touching the model.
MissingFilesModel::~MissingFilesModel() { *alive_ = false; }

int MissingFilesModel::locatedCount() const {
  int n = 0;
  for (const auto& e : entries_) n += e.resolvedPath ? 1 : 0;
  return n;
}

std::vector<size_t> MissingFilesModel::openEntries() const {
  std::vector<size_t> open;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].resolvedPath) open.push_back(i);
  }
  return open;
}

void MissingFilesModel::setBusy(bool busy, QString message, double progress) {
  busy_ = busy;
  progressMessage_ = std::move(message);
  progress_ = progress;
  rebuild_();
}

// Records the path first and judges it afterwards, so a file that fails its check still counts as
// located, only unverified. It does not call rebuild_; the caller does that when it is done.
QCoro::Task<void> MissingFilesModel::verify(size_t index, QString path) {
  auto alive = std::weak_ptr<bool>(alive_);
  const UnresolvedFileInfo info = entries_.at(index).info;
  entries_[index].resolvedPath = path;
  entries_[index].warning.reset();
  if (!info.fileSize && !info.fileHash) {
    entries_[index].isVerified = true;
    entries_[index].hashMatches = true;
    co_return;
  }
  // Only what is recorded is checked: no size, no size comparison; no hash, no hashing.
  FileVerificationStatus status = FileVerificationStatus::match;
  // Asked for even when only a hash is recorded: no answer marks the file as not found. A
  // differing size ends the check before any hashing.
  const std::optional<int64_t> size = co_await ports_.fileSize(path);
  if (!alive.lock()) co_return;
  if (!size) {
    status = FileVerificationStatus::notFound;
  } else if (info.fileSize && *info.fileSize != *size) {
    status = FileVerificationStatus::sizeMismatch;
  } else if (info.fileHash) {
    // Compared below without regard to case, so "AB12" and "ab12" are the same hash.
    const std::optional<QString> hash = co_await ports_.computeHash(path);
    if (!alive.lock()) co_return;
    if (!hash) {
      status = FileVerificationStatus::hashError;
    } else if (hash->compare(QString::fromStdString(*info.fileHash), Qt::CaseInsensitive) != 0) {
      status = FileVerificationStatus::hashMismatch;
    }
  }
  entries_[index].isVerified = status == FileVerificationStatus::match;
  // False just for a hash that was computed and differs. With 1000 bytes recorded and 900 found,
  // isVerified is false but hashMatches is true, as no hash was compared.
  entries_[index].hashMatches = status != FileVerificationStatus::hashMismatch;
}

QCoro::Task<void> MissingFilesModel::locateFiles() {
  auto alive = std::weak_ptr<bool>(alive_);
  setBusy(true);
  // Held until busy is switched off, so that a throwing port does not leave the model busy, then
  // rethrown to the caller.
  std::exception_ptr failure;
  try {
    const QString title = l10n_().dialog_selectMissingFiles();
    const QStringList picked = co_await ports_.pickFiles(title, supportedExtensions());
    for (const QString& path : picked) {
      if (!alive.lock()) co_return;
      const QString name = fileNameOf(path).toLower();
      // Asked afresh for each picked file, since verify takes entries off the open list. Two
      // missing files named intro.mp4 are thus filled by two picks of that name, in order; the
      // break keeps one pick from filling both.
      for (size_t i : openEntries()) {
        if (QString::fromStdString(entries_[i].info.filename).toLower() == name) {
          co_await verify(i, path);
          break;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return;
  setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

// May replace a path found earlier, as it does not look at resolvedPath. An index out of range
// throws from at(); a cancelled picker changes nothing.
QCoro::Task<void> MissingFilesModel::locateSingleFile(size_t index) {
  auto alive = std::weak_ptr<bool>(alive_);
  const QString title = l10n_().dialog_locateFile(QString::fromStdString(entries_.at(index).info.filename));
  const std::optional<QString> picked = co_await ports_.pickFile(title, supportedExtensions());
  if (!alive.lock() || !picked) co_return;
  co_await verify(index, *picked);
  if (!alive.lock()) co_return;
  rebuild_();
}

QCoro::Task<void> MissingFilesModel::searchFolder() {
  auto alive = std::weak_ptr<bool>(alive_);
  const QString title = l10n_().dialog_selectFolderToSearch();
  const std::optional<QString> folder = co_await ports_.pickFolder(title);
  if (!alive.lock() || !folder) co_return;
  // Busy begins only once a folder is chosen, so cancelling the picker leaves nothing to undo.
  setBusy(true, l10n_().dialog_searching(), 0.0);
  std::exception_ptr failure;
  try {
    const std::vector<size_t> open = openEntries();
    for (size_t i = 0; i < open.size(); ++i) {
      const UnresolvedFileInfo info = entries_[open[i]].info;
      const QString name = QString::fromStdString(info.filename);
      progressMessage_ = l10n_().dialog_searchingForFile(name);
      // The share already finished: four open files give 0, 0.25, 0.5 and 0.75. An empty list
      // skips the loop, so nothing is divided by zero.
      progress_ = double(i) / double(open.size());
      rebuild_();
      std::optional<QString> hash;
      if (info.fileHash) hash = QString::fromStdString(*info.fileHash);
      const std::vector<FileCandidate> found = co_await ports_.findAndVerifyFiles(*folder, name, hash, info.fileSize);
      if (!alive.lock()) co_return;
      if (found.empty()) continue;
      MissingFileEntry& entry = entries_[open[i]];
      // Takes the first candidate even if its size or hash differs; the entry then counts as
      // located but unverified.
      entry.resolvedPath = found.front().path;
      entry.isVerified = found.front().sizeMatches && found.front().hashMatches;
      entry.hashMatches = found.front().hashMatches;
      entry.warning.reset();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return;
  setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> MissingFilesModel::autoLocate() {
  auto alive = std::weak_ptr<bool>(alive_);
  setBusy(true, l10n_().dialog_autoLocatingFiles(), 0.0);
  std::exception_ptr failure;
  try {
    const std::vector<size_t> open = openEntries();
    std::vector<UnresolvedFileInfo> files;
    for (size_t i : open) files.push_back(entries_[i].info);
    FileResolutionService::Progress progress = [this, alive](double fraction, const QString& text) {
      if (!alive.lock()) return;
      progress_ = fraction;
      progressMessage_ = text;
      rebuild_();
    };
    const std::vector<FileResolutionResult> results =
        co_await ports_.autoResolveFiles(std::move(files), std::move(progress), referenceFolder_);
    if (!alive.lock()) co_return;
    // Results are matched by position: with open entries 1 and 3, results[1] belongs to
    // entries_[3]. The double bound covers a result list of another length.
    for (size_t i = 0; i < results.size() && i < open.size(); ++i) {
      if (!results[i].resolvedPath) continue;
      MissingFileEntry& entry = entries_[open[i]];
      entry.resolvedPath = results[i].resolvedPath;
      entry.isVerified = results[i].isVerified;
      entry.hashMatches = results[i].hashMatches;
      entry.warning = results[i].warning;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return;
  setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

// Without a resolvedPath the entry is open again, so the next folder or automatic search includes
// it.
void MissingFilesModel::clear(size_t index) {
  MissingFileEntry& entry = entries_.at(index);
  entry.resolvedPath.reset();
  entry.warning.reset();
  entry.isVerified = false;
  rebuild_();
}

// Takes unverified files too, since resolvedPath alone decides. Five entries with three located
// give a relocated count of 3 and 2 still missing.
MissingFilesResult MissingFilesModel::apply() const {
  MissingFilesResult result;
  for (const auto& e : entries_) {
    if (e.resolvedPath) result.resolvedPaths[e.info.path] = e.resolvedPath->toStdString();
  }
  result.relocatedCount = locatedCount();
  result.stillMissingCount = static_cast<int>(entries_.size()) - result.relocatedCount;
  return result;
}

MissingFilesResult MissingFilesModel::skip() const {
  MissingFilesResult result;
  result.stillMissingCount = static_cast<int>(entries_.size());
  return result;
}

// The steps are powers of 1024: 1536 gives "1.5 KB", 1048576 gives "1.0 MB" and 1073741824 gives
// "1.00 GB". An unknown size gives a null string.
QString MissingFilesModel::formatFileSize(std::optional<int64_t> bytes) {
  if (!bytes) return {};
  const int64_t n = *bytes;
  if (n < 1024) return QString("%1 B").arg(n);
  if (n < 1048576) return QString("%1 KB").arg(double(n) / 1024.0, 0, 'f', 1);
  if (n >= 1073741824) return QString("%1 GB").arg(double(n) / 1073741824.0, 0, 'f', 2);
  return QString("%1 MB").arg(double(n) / 1048576.0, 0, 'f', 1);
}

}  // namespace quorvel
