// How texts from the catalogue are handed to widgets so that every language shows them whole:
// ampersands on buttons, left-to-right runs (paths, key combinations) inside right-to-left
// sentences, and the spaced capitals of headings.
#pragma once

#include <QtCore/qnamespace.h>
#include <QtCore/QString>

class QKeySequence;

namespace quorvel {

// The text for a push button, tool button, check box, radio button or menu entry: Qt takes a
// single "&" there as the marker of a keyboard mnemonic (hides it and underlines the next
// character), so "Reset & Quit" would read "Reset _Quit". The program has no mnemonics: every
// "&" is doubled and shows as itself.
QString buttonText(QString text);

// `text` (a name, which may be in any script) as one isolated run inside a sentence: it keeps
// the direction of its first strong letter, whatever the direction of the sentence around it.
QString isolated(const QString& text);
// `text` (a path, an address) as one isolated run read left to right: its "/" and "." stay where
// they are in a right-to-left sentence or window, whatever letters its folders are named in.
QString leftToRight(const QString& text);

// `sentence` as a language written in `direction` shows it: right to left, a left-to-right
// isolate (a path, an address) that punctuation or a letter follows at once gets a no-break space
// after it. Right to left, what follows the run is drawn at its first letters, and a full stop
// there read as part of the path (".data/Korvanth LLC/...", a hidden folder, once the path
// wrapped): the space keeps the stop at the sentence's end, apart from the path.
QString apartFromLeftToRightRuns(const QString& sentence, Qt::LayoutDirection direction);

// An HTTP status as a sentence names it, "(HTTP 404)": one run that no line breaks inside and
// that reads left to right, its parentheses its own, in a right-to-left sentence too (a wrapped
// Arabic line read "HTTP)" above "(404").
QString httpStatusText(int status);

// `text` laid out in `direction` paragraph by paragraph (each line is a paragraph). Qt gives each
// paragraph of a label or a message box the direction of its first strong letter, so a sentence
// that opens with a name in Latin letters ("Quorvel ...", a file name) or with an isolated path
// would be laid out left to right in a right-to-left window: set against the wrong edge, its full
// stop before the name. Such a paragraph gets the direction mark of `direction` in front; the
// others are left as they are.
QString inDirection(const QString& text, Qt::LayoutDirection direction);

// A key combination's label ("Ctrl+,"), always read left to right: a right-to-left line would
// otherwise draw it as ",+Ctrl".
QString shortcutLabel(const QKeySequence& keys);

// Whether headings in capitals get their letters spaced out in the language of the catalogue
// named `localeName`: only in the scripts that have capitals and write letters apart (Latin,
// Cyrillic, Greek). Spacing breaks the joins of Arabic letters and the headline and conjuncts of
// the Indic scripts, and means nothing in Chinese or Japanese.
bool spacesHeadingLetters(const QString& localeName);

}  // namespace quorvel
