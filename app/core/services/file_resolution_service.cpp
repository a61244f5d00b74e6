/*
 * Looks for a file by name at places derived from its stored path. The blocking static searches
 * hold the logic, and the coroutine methods run them on a file thread and await the outcome. The
 * first-hit searches return as soon as a place holds the file; the hash search gathers candidates
 * from those places first and then compares contents. In both, the order of the steps is the
 * priority between several files of one name. The service keeps no state between calls beyond its
 * constant name lists, and a folder that cannot be read is logged and passed over.
 */
#include "app/core/services/file_resolution_service.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <set>

#include "app/core/models/media_item.h"
#include "app/core/services/file_hash_service.h"
#include "app/core/utils/file_threads.h"
#include "engine/log.h"
#include "engine/paths.h"

namespace quorvel {

namespace {

// Stored paths may come from another machine with backslashes as separators.
QString normalise(const QString& path) {
  // Separators are changed before cleaning, because cleanPath treats a backslash as an ordinary
  // character on Unix. Example: "shows\old\..\a.mp4" becomes "shows/old/../a.mp4" and then
  // "shows/a.mp4".
  QString p = path;
  p.replace('\\', '/');
  return QDir::cleanPath(p);
}

// Cleaning also resolves ".." in `b`, so the result can lie outside `a`: "/a/b" and "../c" give
// "/a/c". Names that come from outside must be checked before they get here.
QString join(const QString& a, const QString& b) { return QDir::cleanPath(a + "/" + b); }

// Works on the text alone, so it also serves paths whose folders no longer exist. The parent of
// "/" is "/" again, which the searches use to notice that they cannot climb further.
QString parentOf(const QString& path) { return QFileInfo(normalise(path)).path(); }

bool fileExists(const QString& path) {
  QFileInfo fi(path);
  return fi.exists() && fi.isFile();
}

bool dirExists(const QString& path) { return QFileInfo(path).isDir(); }

// Applies to the walks through the user's common folders; the sibling and reference folder
// searches do not ask it.
bool isSkipped(const QString& name) {
  return name.startsWith('.') || name == "node_modules" || name == "__pycache__" || name == "Library" ||
         name == "Applications";
}

// Direct subfolders in name order; `followLinks` false leaves linked folders out. A folder that
// cannot be read is reported through `error`.
QStringList subfolders(const QString& folder, bool followLinks, QString* error) {
  QFileInfo fi(folder);
  // Listing a folder needs the read permission and entering it the execute permission, so both are
  // asked for up front.
  if (!fi.isDir() || !fi.isReadable() || !fi.isExecutable()) {
    if (error) *error = "cannot read " + folder;
    // An empty list also means a folder without subfolders; callers have to look at `error` to
    // tell the two apart.
    return {};
  }
  QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
  if (!followLinks) filters |= QDir::NoSymLinks;
  QStringList names = QDir(folder).entryList(filters, QDir::Name);
  QStringList out;
  for (const QString& n : names) out << join(folder, n);
  return out;
}

QString home() { return qv::paths::homeDir(); }

// The preferred folder goes first and is not repeated later. With "Movies" preferred the order is
// Movies, Desktop, Documents, Downloads, Videos, Pictures; a name outside the common list is
// ignored.
QStringList userDirOrder(const std::optional<QString>& preferred) {
  QStringList order;
  if (preferred && FileResolutionService::commonUserDirectories().contains(*preferred)) order << *preferred;
  for (const QString& n : FileResolutionService::commonUserDirectories())
    if (!order.contains(n)) order << n;
  return order;
}

// Depth-first: a folder's own file wins over those below it, but a deep hit in an early subfolder
// wins over a shallow one in a later subfolder. Started at depth 0 it reaches three levels down:
// Documents/a/b/c/clip.mp4 is found, Documents/a/b/c/d/clip.mp4 is not.
std::optional<QString> searchDirectoryRecursive(const QString& folder, const QString& fileName, int depth) {
  if (depth >= 4) return std::nullopt;
  QString direct = join(folder, fileName);
  if (fileExists(direct)) return direct;
  if (depth >= 3) return std::nullopt;
  QString error;
  // Linked folders are left out, so a link back to a parent cannot make the walk repeat itself.
  QStringList subs = subfolders(folder, false, &error);
  if (!error.isEmpty()) {
    qv::Log::console("Quorvel: Error searching " + folder + ": " + error);
    return std::nullopt;
  }
  for (const QString& sub : subs) {
    if (isSkipped(QFileInfo(sub).fileName())) continue;
    if (auto hit = searchDirectoryRecursive(sub, fileName, depth + 1)) return hit;
  }
  return std::nullopt;
}

// The same walk and depth limit as searchDirectoryRecursive, but it goes on after a hit. Every
// level appends to the one `hits` list, so the order is that of the walk, and an unreadable folder
// costs only what lies below it.
void searchDirectoryRecursiveAll(const QString& folder, const QString& fileName, int depth, QStringList& hits) {
  if (depth >= 4) return;
  QString direct = join(folder, fileName);
  if (fileExists(direct)) hits << direct;
  if (depth >= 3) return;
  QString error;
  QStringList subs = subfolders(folder, false, &error);
  if (!error.isEmpty()) {
    qv::Log::console("Quorvel: Error searching " + folder + ": " + error);
    return;
  }
  for (const QString& sub : subs) {
    if (isSkipped(QFileInfo(sub).fileName())) continue;
    searchDirectoryRecursiveAll(sub, fileName, depth + 1, hits);
  }
}

std::optional<QString> searchCommonUserDirectories(const QString& fileName, const std::optional<QString>& preferred) {
  for (const QString& name : userDirOrder(preferred)) {
    QString folder = join(home(), name);
    if (!dirExists(folder)) continue;
    if (auto hit = searchDirectoryRecursive(folder, fileName, 0)) {
      qv::Log::console("Quorvel: Resolved " + fileName + " in user directory: " + *hit);
      return hit;
    }
  }
  return std::nullopt;
}

QStringList findAllCandidatesInCommonDirs(const QString& fileName, const std::optional<QString>& preferred) {
  QStringList hits;
  for (const QString& name : userDirOrder(preferred)) {
    QString folder = join(home(), name);
    if (dirExists(folder)) searchDirectoryRecursiveAll(folder, fileName, 0, hits);
  }
  return hits;
}

// Does not test `folder` itself, so the caller must have looked there already. Each level tests
// the files of its subfolders, so depths 0 to 2 cover one to three levels down. Hidden folders are
// searched too, as isSkipped is not applied here.
std::optional<QString> searchSubfoldersRecursively(const QString& folder, const QString& fileName, int depth) {
  if (depth >= 3 || !dirExists(folder)) return std::nullopt;
  QString error;
  QStringList subs = subfolders(folder, false, &error);
  if (!error.isEmpty()) {
    qv::Log::console("Quorvel: Error searching " + folder + ": " + error);
    return std::nullopt;
  }
  for (const QString& sub : subs) {
    QString direct = join(sub, fileName);
    if (fileExists(direct)) return direct;
    if (auto hit = searchSubfoldersRecursively(sub, fileName, depth + 1)) return hit;
  }
  return std::nullopt;
}

// Takes the text after the last separator without cleaning the path: "C:\shows\a.mp4" gives
// "a.mp4", and a path that ends in a separator gives an empty name.
QString lastComponent(const QString& path) {
  QString p = path;
  p.replace('\\', '/');
  return p.section('/', -1);
}

}  // namespace

ResolutionEntry ResolutionEntry::from(const UnresolvedFileInfo& info) {
  ResolutionEntry e;
  e.path = QString::fromStdString(info.path);
  e.filename = QString::fromStdString(info.filename);
  e.fileSize = info.fileSize;
  // A missing hash stays missing rather than becoming an empty string, since the hash search
  // decides by has_value() whether it can verify.
  if (info.fileHash) e.fileHash = QString::fromStdString(*info.fileHash);
  return e;
}

UnresolvedFileInfo ResolutionEntry::toInfo() const {
  UnresolvedFileInfo info;
  info.path = path.toStdString();
  info.filename = filename.toStdString();
  info.fileSize = fileSize;
  if (fileHash) info.fileHash = fileHash->toStdString();
  return info;
}

FileResolutionService& FileResolutionService::instance() {
  static FileResolutionService service;
  return service;
}

const QStringList& FileResolutionService::commonContentSubfolders() {
  // Both spellings are listed because "media" and "Media" are two folders on a case-sensitive file
  // system. The order counts: the first name that holds the file wins.
  static const QStringList names = {"media", "videos", "assets", "content", "images", "web",
                                    "Media", "Videos", "Assets", "Content", "Images", "Web"};
  return names;
}

const QStringList& FileResolutionService::commonUserDirectories() {
  static const QStringList names = {"Desktop", "Documents", "Downloads", "Movies", "Videos", "Pictures"};
  return names;
}

std::optional<QString> FileResolutionService::commonUserDirForPath(const QString& path) {
  QString norm = normalise(path);
  for (const QString& name : commonUserDirectories()) {
    QString folder = join(home(), name);
    // The added slash keeps a neighbour with a longer name out: "Documents2/a.mp4" does not count
    // as inside "Documents".
    if (norm == folder || norm.startsWith(folder + "/")) return name;
  }
  return std::nullopt;
}

std::optional<QString> FileResolutionService::resolveFilePathSync(const QString& rawPath, const QString& name) {
  const QString path = normalise(rawPath);
  const QString fileName = name.isEmpty() ? lastComponent(rawPath) : name;
  if (fileExists(path)) return path;
  // Both levels above the file's folder are used. For "/work/shows/old/a.mp4" `grand` is
  // "/work/shows", so "/work/shows/new/a.mp4" is a sibling hit, and `great` further down is
  // "/work".
  const QString grand = parentOf(parentOf(path));
  if (dirExists(grand)) {
    QString error;
    QStringList subs = subfolders(grand, true, &error);
    if (!error.isEmpty()) qv::Log::console("Quorvel: Error searching sibling directories: " + error);
    for (const QString& sub : subs) {
      QString candidate = join(sub, fileName);
      if (fileExists(candidate)) {
        qv::Log::console("Quorvel: Resolved " + fileName + " via sibling folder: " + candidate);
        return candidate;
      }
    }
  }
  // These names are probed without listing `grand`, so they can still hit when the listing above
  // failed because the folder may be entered but not read.
  for (const QString& sub : commonContentSubfolders()) {
    QString candidate = join(join(grand, sub), fileName);
    if (fileExists(candidate)) {
      qv::Log::console("Quorvel: Resolved " + fileName + " via common subfolder: " + candidate);
      return candidate;
    }
  }
  const QString great = parentOf(grand);
  // At the root the parent is the folder itself, and the same places would be probed twice.
  if (great != grand && dirExists(great)) {
    for (const QString& sub : commonContentSubfolders()) {
      QString candidate = join(join(great, sub), fileName);
      if (fileExists(candidate)) {
        qv::Log::console("Quorvel: Resolved " + fileName + " via grandparent subfolder: " + candidate);
        return candidate;
      }
    }
  }
  // The broadest search comes last and starts with the common folder the stored path lay in, if
  // there was one.
  return searchCommonUserDirectories(fileName, commonUserDirForPath(path));
}

std::optional<QString> FileResolutionService::relativePathInside(const QString& relativePath) {
  QString rel = relativePath;
  rel.replace('\\', '/');
  if (rel.isEmpty() || QDir::isAbsolutePath(rel) || rel.startsWith('/')) return std::nullopt;
  rel = QDir::cleanPath(rel);
  // Tested after cleaning, when any ".." that climbs out has moved to the front: "a/../../c" is
  // now "../c" and is refused, while a folder called "..a" passes because the slash is part of the
  // test.
  if (rel == "." || rel == ".." || rel.startsWith("../")) return std::nullopt;
  return rel;
}

std::optional<QString> FileResolutionService::resolveWithReferenceSync(const QString& rawPath, const QString& fileName,
                                                                       const QString& referenceFolder,
                                                                       const std::optional<QString>& relativePath) {
  const QString path = normalise(rawPath);
  if (fileExists(path)) return path;
  // A relative path that relativePathInside refuses is treated like none at all, and the search
  // goes on by name.
  if (const std::optional<QString> rel = relativePath ? relativePathInside(*relativePath) : std::nullopt) {
    QString candidate = join(referenceFolder, *rel);
    if (fileExists(candidate)) {
      qv::Log::console("Quorvel: Resolved " + fileName + " via relative path: " + candidate);
      return candidate;
    }
  }
  // The name is one component: a name with separators would lead out of the folder.
  const QString name = QString(fileName).replace('\\', '/').section('/', -1);
  // Such a name would point at a folder and not at a file in it, so the reference folder is passed
  // over and only the general ladder is tried.
  if (name.isEmpty() || name == "." || name == "..") return resolveFilePathSync(rawPath, fileName);
  QString direct = join(referenceFolder, name);
  if (fileExists(direct)) {
    qv::Log::console("Quorvel: Resolved " + fileName + " in reference folder: " + direct);
    return direct;
  }
  // Comes after the direct test because this search looks only below the folder, not in it.
  if (auto hit = searchSubfoldersRecursively(referenceFolder, name, 0)) {
    qv::Log::console("Quorvel: Resolved " + fileName + " via subfolder: " + *hit);
    return hit;
  }
  return resolveFilePathSync(rawPath, fileName);
}

// Gathers every candidate before it judges any, so that a matching copy late in the ladder can
// beat a different file of the same name early in it. A mismatch still yields a path: callers must
// read the flags and not only resolvedPath.
FileResolutionResult FileResolutionService::resolveWithHashVerificationSync(
    const ResolutionEntry& entry, const std::optional<QString>& searchFolder) {
  const QString name = entry.filename;
  const QString path = normalise(entry.path);
  // Size and hash are both needed; with only one of them recorded the content is not compared.
  const bool canVerify = entry.fileHash.has_value() && entry.fileSize.has_value();

  QStringList candidates;
  auto add = [&](const QString& p) {
    // The same file path can be reached by several steps, for example as a sibling and as a common
    // subfolder. Dropping repeats keeps the first, highest place and keeps the counts in the
    // warnings right.
    if (fileExists(p) && !candidates.contains(p)) candidates << p;
  };
  // The stored path goes first, which makes it the fallback when it exists and nothing matches.
  add(path);
  if (searchFolder) {
    add(join(*searchFolder, name));
    for (const QString& sub : commonContentSubfolders()) add(join(join(*searchFolder, sub), name));
  }
  const QString grand = parentOf(parentOf(path));
  if (dirExists(grand)) {
    QString error;
    QStringList subs = subfolders(grand, true, &error);
    if (!error.isEmpty()) qv::Log::console("Quorvel: Error searching sibling directories: " + error);
    for (const QString& sub : subs) add(join(sub, name));
  }
  for (const QString& sub : commonContentSubfolders()) add(join(join(grand, sub), name));
  const QString great = parentOf(grand);
  if (great != grand && dirExists(great)) {
    for (const QString& sub : commonContentSubfolders()) add(join(join(great, sub), name));
  }
  for (const QString& hit : findAllCandidatesInCommonDirs(name, commonUserDirForPath(path))) add(hit);

  FileResolutionResult result;
  if (candidates.isEmpty()) return result;

  if (!canVerify) {
    qv::Log::console("Quorvel: Warning - No hash info for " + name + ", cannot verify");
    result.resolvedPath = candidates.first();
    result.isVerified = result.sizeMatches = result.hashMatches = true;
    if (candidates.size() >= 4)
      result.warning = QString("Found %1 files with this name (verification unavailable)").arg(candidates.size());
    return result;
  }

  qv::Log::console(QString("Quorvel: Verifying %1 candidates for %2").arg(candidates.size()).arg(name));
  const QString expected = entry.fileHash->toLower();
  std::set<QString> hashes;
  bool firstSizeMatches = false;
  for (int i = 0; i < candidates.size(); ++i) {
    const QString& c = candidates[i];
    bool sizeMatches = FileHashService::getFileSizeSync(c) == entry.fileSize;
    if (i == 0) firstSizeMatches = sizeMatches;
    // Files of another size cannot match, so they are not read for hashing. They also stay out of
    // `hashes`, which therefore counts only versions of the expected size.
    if (!sizeMatches) continue;
    std::optional<QString> hash = FileHashService::computeHashSync(c);
    if (!hash) continue;
    hashes.insert(*hash);
    if (*hash == expected) {
      qv::Log::console("Quorvel: Resolved " + name + " with verified hash: " + c);
      result.resolvedPath = c;
      result.isVerified = result.sizeMatches = result.hashMatches = true;
      return result;
    }
  }
  // Example: three candidates, two of the expected size with different hashes, neither the
  // expected one, give "Found 3 files" with "2 different versions". One candidate of the wrong
  // size leaves `hashes` empty and sets no warning; sizeMatches tells of it instead.
  if (hashes.size() >= 2) {
    result.warning = QString("Found %1 files named \"%2\" with %3 different versions. None match the expected file.")
                         .arg(candidates.size())
                         .arg(name)
                         .arg(hashes.size());
  } else if (candidates.size() == 1 && hashes.size() == 1) {
    result.warning = QString("Found \"%1\" but hash does not match. The file may have been modified.").arg(name);
  }
  if (result.warning) qv::Log::console("Quorvel: Warning - " + *result.warning);
  result.resolvedPath = candidates.first();
  result.isVerified = false;
  // Belongs to the first candidate, because that is the path returned here; the sizes of the
  // others play no part.
  result.sizeMatches = firstSizeMatches;
  result.hashMatches = false;
  return result;
}

// The entries are taken by value so that they live in the coroutine's own frame across each
// co_await. The looks run one after another, which keeps the result in the order of the input.
QCoro::Task<std::vector<ResolutionEntry>> FileResolutionService::findMissingFiles(
    std::vector<ResolutionEntry> entries) {
  std::vector<ResolutionEntry> missing;
  for (const auto& e : entries) {
    // Web addresses are never files, whatever the case of their scheme.
    if (MediaItem::hasWebScheme(e.path.toStdString())) continue;
    // Each look on a file thread: a file on a share that stalls holds that look, not the window.
    QString path = normalise(e.path);
    std::function<bool(const QString&)> look = fileExists;
    const bool there = co_await onFileThread(std::move(path), std::move(look));
    if (!there) missing.push_back(e);
  }
  co_return missing;
}

QCoro::Task<std::vector<UnresolvedFileInfo>> FileResolutionService::findMissingFiles(
    std::vector<UnresolvedFileInfo> entries) {
  std::vector<ResolutionEntry> converted;
  for (const auto& e : entries) converted.push_back(ResolutionEntry::from(e));
  std::vector<ResolutionEntry> missing = co_await findMissingFiles(std::move(converted));
  std::vector<UnresolvedFileInfo> out;
  for (const auto& e : missing) out.push_back(e.toInfo());
  co_return out;
}

QCoro::Task<std::vector<FileResolutionResult>> FileResolutionService::autoResolveFiles(
    std::vector<UnresolvedFileInfo> entries, Progress progress, std::optional<QString> searchFolder) {
  std::vector<ResolutionEntry> converted;
  for (const auto& e : entries) converted.push_back(ResolutionEntry::from(e));
  std::vector<FileResolutionResult> results =
      co_await autoResolveFiles(std::move(converted), std::move(progress), std::move(searchFolder));
  co_return results;
}

QCoro::Task<std::optional<QString>> FileResolutionService::resolveFilePath(QString path, QString filename) {
  // Captures the name by value, because the search runs on another thread; only the static form is
  // called, so no `this` is needed.
  std::function<std::optional<QString>(const QString&)> resolve = [filename](const QString& p) {
    return resolveFilePathSync(p, filename);
  };
  std::optional<QString> found = co_await onFileThread(std::move(path), std::move(resolve));
  co_return found;
}

QCoro::Task<std::optional<QString>> FileResolutionService::resolveFilePathWithReference(
    QString path, QString filename, QString referenceFolder, std::optional<QString> relativePath) {
  std::function<std::optional<QString>(const QString&)> resolve = [=](const QString& p) {
    return resolveWithReferenceSync(p, filename, referenceFolder, relativePath);
  };
  std::optional<QString> found = co_await onFileThread(std::move(path), std::move(resolve));
  co_return found;
}

// Gives one result per entry at the same index, also for files that were not found, whose
// resolvedPath is empty. Entries are searched one at a time.
QCoro::Task<std::vector<FileResolutionResult>> FileResolutionService::autoResolveFiles(
    std::vector<ResolutionEntry> entries, Progress progress, std::optional<QString> searchFolder) {
  std::vector<FileResolutionResult> results;
  const size_t n = entries.size();
  for (size_t i = 0; i < n; ++i) {
    // Reported before the search for each entry: four entries give 0, 0.25, 0.5 and 0.75, then 1.0
    // at the end. With no entries the loop is skipped, so nothing is divided by zero and only 1.0
    // is reported.
    if (progress) progress(double(i) / double(n), "Searching for: " + entries[i].filename);
    ResolutionEntry entry = entries[i];
    QString path = entry.path;
    // The argument is ignored because the whole entry is needed, and it already holds the path.
    std::function<FileResolutionResult(const QString&)> resolve = [entry, searchFolder](const QString&) {
      return resolveWithHashVerificationSync(entry, searchFolder);
    };
    FileResolutionResult one = co_await onFileThread(std::move(path), std::move(resolve));
    results.push_back(std::move(one));
  }
  if (progress) progress(1.0, "Search complete");
  co_return results;
}

}  // namespace quorvel
