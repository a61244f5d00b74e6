// Launch at login: an XDG autostart entry (a desktop entry file in $XDG_CONFIG_HOME/autostart)
// that starts the running executable from its own folder. Whether launch at login is on is the
// presence of that file. Every operation catches its own failures, logs them under "AUTOSTART"
// and answers false.
#pragma once

#include <QtCore/QString>
#include <functional>

namespace quorvel {

class AutoStartService {
 public:
  static constexpr const char* kEntryFileName = "quorvel.desktop";

  // `executablePath` answers the running program's executable (resolved); `autostartDir` the
  // folder of the entry. The defaults are the process's own.
  explicit AutoStartService(std::function<QString()> executablePath = {}, std::function<QString()> autostartDir = {});

  bool isEnabled();
  // Whether the entry in place starts this program (the executable it names, resolved, is the
  // running one). False without an entry, and for an entry that names another copy or nothing.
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

 private:
  std::function<QString()> executable_;
  std::function<QString()> dir_;
};

}  // namespace quorvel
