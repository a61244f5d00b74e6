// Launch at login: an XDG autostart entry (a desktop entry file in $XDG_CONFIG_HOME/autostart)
// that starts the running executable from its own folder. Whether launch at login is on is what
// the desktop does with the file in place: an entry it skips (Hidden=true, turned off, no
// application) is off. Every operation catches its own failures, logs them under "AUTOSTART" and
// answers false.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <functional>
#include <optional>

namespace quorvel {

class AutoStartService {
 public:
  static constexpr const char* kEntryFileName = "quorvel.desktop";

  // `executablePath` answers the running program's executable (resolved); `autostartDir` the
  // folder of the entry. The defaults are the process's own.
  explicit AutoStartService(std::function<QString()> executablePath = {}, std::function<QString()> autostartDir = {});

  // Whether an entry is in place that launchers run at login (see launchersRun); something at the
  // entry's path that cannot be read as an entry counts as one.
  bool isEnabled();
  // Whether the entry in place starts this program: launchers run it, and the executable it names,
  // resolved, is the running one. False without an entry, for an entry launchers skip, and for
  // one that names another copy or nothing.
  bool entryStartsThisProgram();
  // Puts the entry in place; one already there with the same content is left as it is. On a
  // failure an earlier entry stays as it was (isEnabled() says whether there is one).
  bool enable();
  // Removes the entry; on a failure it stays.
  bool disable();

  QString entryPath() const;
  // The desktop entry written for an executable. Its Exec line is quoted and escaped the way
  // desktop launchers parse it, so a path with spaces or shell characters starts the program
  // itself and nothing else.
  static QString desktopEntry(const QString& executable);
  // The Exec value of one program path: quoted, with ", `, $ and \ escaped, % doubled, and the
  // string escapes of desktop entry values applied.
  static QString execValue(const QString& executable);
  // The program a desktop entry's text starts: its Exec value's first word, unquoted and
  // unescaped as launchers read it. Empty when the entry has no Exec line.
  static QString programOf(const QByteArray& entry);
  // Whether a session's launcher runs the entry at login, read as launchers read it: not when it
  // is Hidden=true (a deleted entry), turned off (X-GNOME-Autostart-enabled=false), of another
  // Type than Application, without an Exec program, or with a TryExec program that is not there.
  static bool launchersRun(const QByteArray& entry);

 private:
  // The entry's bytes, when a file is in place and can be read.
  std::optional<QByteArray> entryText() const;
  std::function<QString()> executable_;
  std::function<QString()> dir_;
};

}  // namespace quorvel
