// Qt's file and folder picker as every part of the program opens it.
#pragma once

#include <QtCore/QString>

class QFileDialog;
class QWidget;

namespace quorvel {

// Qt's file dialog over `parent`. A path reads left to right in every language: in a right-to-left
// window the folder box and the name field would otherwise put the path's "/" at the wrong end.
QFileDialog* newFileDialog(QWidget* parent, const QString& title = {});

}  // namespace quorvel
