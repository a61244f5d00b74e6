#include "app/core/services/auto_start_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <exception>
#include <optional>

#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {

namespace {
constexpr const char* kCategory = "AUTOSTART";

// The escapes every string value of a desktop entry takes.
QString stringEscaped(const QString& s) {
  QString out;
  for (QChar c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}
// The string escapes of a desktop entry value undone.
QString stringUnescaped(const QString& s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const QChar next = s[++i];
    if (next == 's') {
      out += ' ';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == '\\') {
      out += '\\';
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

// A program path as the file system has it: links followed where it exists.
QString resolvedProgram(const QString& path) {
  const QString found = path.contains('/') ? path : QStandardPaths::findExecutable(path);
  const QString canonical = QFileInfo(found).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(found) : canonical;
}
}  // namespace

AutoStartService::AutoStartService(std::function<QString()> executablePath, std::function<QString()> autostartDir)
    : executable_(std::move(executablePath)), dir_(std::move(autostartDir)) {
  if (!executable_)
    executable_ = [] {
      const QString path = QCoreApplication::applicationFilePath();
      const QString resolved = QFileInfo(path).canonicalFilePath();
      return resolved.isEmpty() ? path : resolved;
    };
  if (!dir_) dir_ = [] { return qv::paths::autostartDir(); };
}

QString AutoStartService::entryPath() const { return dir_() + "/" + kEntryFileName; }

QString AutoStartService::execValue(const QString& executable) {
  QString quoted = "\"";
  for (QChar c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return stringEscaped(quoted);
}

QString AutoStartService::desktopEntry(const QString& executable) {
  const QString folder = QFileInfo(executable).absolutePath();
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Quorvel\n") +
         "Exec=" + execValue(executable) + "\n" + "Path=" + stringEscaped(folder) + "\n" +
         QStringLiteral(
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n");
}

namespace {
// The value of `key` in the entry's main group (the first one it has), string escapes undone;
// none when the key is not there.
std::optional<QString> mainGroupValue(const QByteArray& entry, QLatin1String key) {
  bool inMainGroup = false;
  for (const QString& raw : QString::fromUtf8(entry).split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith('[')) {
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup || line.startsWith('#')) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0 || line.left(equals).trimmed() != key) continue;
    return stringUnescaped(line.mid(equals + 1).trimmed());
  }
  return std::nullopt;
}
}  // namespace

bool AutoStartService::launchersRun(const QByteArray& entry) {
  // A hidden entry is one deleted: launchers skip it, and so does a desktop for an entry turned
  // off in its own key (GNOME's, which others read too). An entry that is no application starts
  // nothing, and one whose TryExec program is not there is skipped as not installed.
  if (mainGroupValue(entry, QLatin1String("Hidden")) == QLatin1String("true")) return false;
  if (mainGroupValue(entry, QLatin1String("X-GNOME-Autostart-enabled")) == QLatin1String("false")) return false;
  if (const auto type = mainGroupValue(entry, QLatin1String("Type")); type && *type != QLatin1String("Application"))
    return false;
  if (const auto tryExec = mainGroupValue(entry, QLatin1String("TryExec")); tryExec && !tryExec->isEmpty()) {
    const QString found = tryExec->contains('/') ? *tryExec : QStandardPaths::findExecutable(*tryExec);
    if (found.isEmpty() || !QFileInfo(found).isExecutable()) return false;
  }
  return !programOf(entry).isEmpty();
}

QString AutoStartService::programOf(const QByteArray& entry) {
  if (const auto value = mainGroupValue(entry, QLatin1String("Exec"))) {
    const QString exec = *value;
    // The first word: quoted, with ", `, $ and \ escaped inside the quotes, or up to a space.
    QString program;
    if (exec.startsWith('"')) {
      for (qsizetype i = 1; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1])) ++i;
        program += exec[i];
      }
    } else {
      program = exec.section(' ', 0, 0);
    }
    return program.replace(QLatin1String("%%"), QLatin1String("%"));
  }
  return {};
}

std::optional<QByteArray> AutoStartService::entryText() const {
  // Only a file is read (a FIFO in its place would block the dialog).
  if (!QFileInfo(entryPath()).isFile()) return std::nullopt;
  QFile entry(entryPath());
  if (!entry.open(QIODevice::ReadOnly)) return std::nullopt;
  return entry.readAll();
}

bool AutoStartService::entryStartsThisProgram() {
  const auto entry = entryText();
  if (!entry || !launchersRun(*entry)) return false;
  const QString program = programOf(*entry);
  return !program.isEmpty() && resolvedProgram(program) == resolvedProgram(executable_());
}

bool AutoStartService::isEnabled() {
  try {
    const QString path = entryPath();
    const bool exists = QFileInfo::exists(path);
    // Off when there is no entry, or one launchers skip. What cannot be read as an entry (no file,
    // no permission) may still be one to a launcher: it is not said to be off.
    const auto entry = entryText();
    const bool runs = exists && (!entry || launchersRun(*entry));
    qv::Log::info(kCategory, QString("Startup entry check: exists=%1, run at login=%2, path=%3")
                                 .arg(exists ? "true" : "false", runs ? "true" : "false", path));
    return runs;
  } catch (const std::exception& e) {
    qv::Log::error(kCategory, std::string("Error checking startup entry: ") + e.what());
    return false;
  }
}

bool AutoStartService::enable() {
  try {
    const QString executable = executable_();
    const QString dir = dir_();
    qv::Log::info(kCategory, "Enabling auto-start for: " + executable);
    qv::Log::info(kCategory, "Autostart folder: " + dir);
    if (const auto failed = qv::makeFolders(dir)) {
      qv::Log::error(kCategory, "Failed to create startup entry: cannot create " + dir + ": " +
                                    QString::fromStdString(failed->text));
      return false;
    }
    const QByteArray entry = desktopEntry(executable).toUtf8();
    // An entry already in place as it would be written stands: writing it again gains nothing,
    // and on a full disk could only fail.
    QFile existing(entryPath());
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == entry) {
      qv::Log::info(kCategory, "Startup entry already in place");
      return true;
    }
    existing.close();
    // Written whole or not at all: an entry the desktop cannot run must not stand for "on", and
    // a failed write leaves the earlier entry as it was.
    if (auto failed = qv::writeWholeFile(entryPath(), entry)) {
      qv::Log::error(kCategory, "Failed to create startup entry: " + failed->text);
      return false;
    }
    QFile::setPermissions(entryPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (!QFileInfo::exists(entryPath())) {
      qv::Log::error(kCategory, "Startup entry written but not found");
      return false;
    }
    qv::Log::info(kCategory, "Created startup entry successfully");
    return true;
  } catch (const std::exception& e) {
    qv::Log::error(kCategory, std::string("Error enabling auto-start: ") + e.what());
    return false;
  }
}

bool AutoStartService::disable() {
  try {
    qv::Log::info(kCategory, "Disabling auto-start");
    const QString path = entryPath();
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
      if (!QFile::remove(path)) {
        qv::Log::error(kCategory, "Error disabling auto-start: cannot delete " + path);
        return false;
      }
      qv::Log::info(kCategory, "Deleted startup entry");
    } else {
      qv::Log::info(kCategory, "Startup entry did not exist");
    }
    return true;
  } catch (const std::exception& e) {
    qv::Log::error(kCategory, std::string("Error disabling auto-start: ") + e.what());
    return false;
  }
}

}  // namespace quorvel
