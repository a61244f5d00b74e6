// Qt's file and folder picker as every part of the program opens it.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class QFileDialog;
class QWidget;

namespace quorvel {

// Qt's file dialog over `parent`, in the language of the parent's localisation scope:
// - a path reads left to right in every language: in a right-to-left window the folder box and
//   the name field would otherwise put the path's "/" at the wrong end;
// - its Open, Save, Choose and Cancel buttons, which carry an icon, are painted as the program's
//   buttons with an icon are right to left, also the ones Qt makes anew when the accept mode or
//   the file mode changes;
// - the files' sizes, dates and types are written in the chosen language, not the system's;
// - saving over an existing file is asked in the program's own words and direction.
QFileDialog* newFileDialog(QWidget* parent, const QString& title = {});

// A filter of the picker's type box: the label, from the catalogue, and the patterns in
// parentheses ("Video (*.mp4 *.mov)"). The parenthesised patterns are one left-to-right run, so a
// right-to-left box does not carry the leading "*." to the far end ("mp4 *.mov.*"). Without a
// label (a picker outside every localisation scope), the patterns alone.
QString nameFilter(const QString& label, const QStringList& patterns);

}  // namespace quorvel
