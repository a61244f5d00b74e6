#include "app/l10n/qt_translations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <memory>

namespace quorvel {

namespace {
// The one installed catalogue; Qt's translators are the application's, so there is one at most.
std::unique_ptr<QTranslator>& installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}
}  // namespace

QString applyQtTranslation(const L10nLocale& locale, const QString& folder) {
  std::unique_ptr<QTranslator> next;
  if (locale.language != QLatin1String("en")) {
    next = std::make_unique<QTranslator>();
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // "qt_<name>" is Qt's catalogue of catalogues (qtbase and the modules beside it); the locale's
    // names are tried from the most specific ("pt_BR" for Portuguese, "zh_TW") to the language.
    if (!next->load(QLocale(locale.toString()), QStringLiteral("qt"), QStringLiteral("_"), from)) next.reset();
  }
  std::unique_ptr<QTranslator>& current = installed();
  if (next) QCoreApplication::installTranslator(next.get());
  if (current) QCoreApplication::removeTranslator(current.get());
  current = std::move(next);
  return current ? QFileInfo(current->filePath()).fileName() : QString();
}

}  // namespace quorvel
