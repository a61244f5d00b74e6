// Qt's own texts (the file and folder pickers, a text field's context menu, the buttons of Qt's
// standard dialogs) in the operator's language. Qt's catalogue for the locale comes from the
// system's Qt translations folder (Debian's qt6-translations-l10n) and is installed on the
// application, replacing the one before, whenever the program's language changes; Qt then tells
// its widgets to retranslate themselves. A language Qt has no catalogue for (and English) keeps
// Qt's built-in English texts.
#pragma once

#include <QtCore/QString>

#include "app/l10n/l10n_locale.h"

namespace quorvel {

// Installs Qt's catalogue for `locale` from `folder` (empty: Qt's own translations folder) in
// place of the one installed before. Answers the file name it loaded, empty when there is none
// for the language.
QString applyQtTranslation(const L10nLocale& locale, const QString& folder = {});

}  // namespace quorvel
