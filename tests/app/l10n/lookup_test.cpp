// Locale lookup, the delegate, locale resolution, the stored choice and the window scope.
#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/locale_notifier.h"
#include "app/l10n/locale_resolution.h"
#include "app/l10n/localization_scope.h"
#include "l10n_gen/app_localizations_locales.h"
#include "support/qv_test.h"

using namespace quorvel;

TEST(Lookup, MapsLocalesToCatalogueClasses) {
  struct Row {
    const char* locale;
    const char* localeName;
  };
  // Lookup expects a supported language and picks the closest class. For Chinese the country
  // decides, not the script: zh_Hans_TW gives zh_TW, while zh_Hant and zh_HK give plain zh.
  // Sending Hong Kong to zh_TW is the work of locale resolution, tested further down. The old
  // codes mo, iw and in reach the catalogues of ro, he and id.
  const std::vector<Row> rows = {
      {"en_US", "en"},
      {"pt_BR", "pt"},
      {"pt_PT", "pt"},
      {"sr", "sr"},
      {"sr_RS", "sr"},
      {"sr_Cyrl", "sr"},
      {"sr_Latn", "sr_Latn"},
      {"sr_Latn_RS", "sr_Latn"},
      {"zh_TW", "zh_TW"},
      {"zh_Hant_TW", "zh_TW"},
      {"zh_Hans_TW", "zh_TW"},
      {"zh_CN", "zh"},
      {"zh_HK", "zh"},
      {"zh_Hant", "zh"},
      {"mo", "ro"},
      {"iw", "he"},
      {"in_ID", "id"},
      {"no", "no"},
      {"fil", "fil"},
      {"zh_DD", "zh"},
  };
  for (const auto& r : rows) {
    auto c = lookupAppLocalizations(L10nLocale::parse(r.locale));
    ASSERT_TRUE(c) << r.locale;
    EXPECT_EQ(c->localeName, QString::fromLatin1(r.localeName)) << r.locale;
  }
  // The casts pin the class hierarchy: the sr_Latn catalogue is also an AppLocalizationsSr, so it
  // can stand wherever the Serbian one is expected. Each temporary catalogue lives until the end
  // of its statement, long enough for the null test on the cast pointer.
  EXPECT_TRUE(dynamic_cast<AppLocalizationsSrLatn*>(lookupAppLocalizations(L10nLocale::parse("sr_Latn")).get()));
  EXPECT_TRUE(dynamic_cast<AppLocalizationsSr*>(lookupAppLocalizations(L10nLocale::parse("sr_Latn")).get()));
  EXPECT_TRUE(dynamic_cast<AppLocalizationsZh*>(lookupAppLocalizations(L10nLocale::parse("zh_TW")).get()));
  EXPECT_TRUE(dynamic_cast<AppLocalizationsEn*>(lookupAppLocalizations(L10nLocale::parse("en_US")).get()));
}

// Lookup does no matching between related languages: nb raises here although no is supported, and
// resolveWindowLocale is what turns nb_NO into no. Callers should therefore resolve a platform
// locale before they look it up.
TEST(Lookup, UnsupportedLanguageRaisesNamingTheLocale) {
  for (const char* l : {"nb", "tl", "xx_YY"}) {
    try {
      lookupAppLocalizations(L10nLocale::parse(l));
      ADD_FAILURE() << l << " was accepted";
    } catch (const UnsupportedLocaleError& e) {
      // rfind with start position 0 can match only at the beginning, so the result is 0 exactly
      // when the message starts with this text. Whatever follows the prefix is left open.
      EXPECT_EQ(std::string(e.what()).rfind(
                    std::string("AppLocalizations.delegate failed to load unsupported locale \"") + l + "\".", 0),
                0u)
          << e.what();
    }
  }
}

TEST(Delegate, SupportsTheFortyEightLanguages) {
  AppLocalizationsDelegate d;
  EXPECT_EQ(supportedLanguageCodes().size(), 48);
  // There are two more locales than languages, because a language code is counted once even where
  // it has a second catalogue, as Serbian and Chinese do with sr_Latn and zh_TW.
  EXPECT_EQ(supportedLocales().size(), 50u);
  EXPECT_EQ(supportedLocales().front().toString(), "ar");
  EXPECT_TRUE(d.isSupported(L10nLocale::parse("en_US")));
  EXPECT_TRUE(d.isSupported(L10nLocale::parse("zh_Hant_HK")));
  EXPECT_TRUE(d.isSupported(L10nLocale::parse("mo")));
  EXPECT_TRUE(d.isSupported(L10nLocale::parse("fil")));
  EXPECT_FALSE(d.isSupported(L10nLocale::parse("nb")));
  EXPECT_FALSE(d.isSupported(L10nLocale::parse("tl")));
  auto a = d.load(L10nLocale::parse("de"));
  auto b = d.load(L10nLocale::parse("de"));
  // Each load builds a new catalogue. Both objects are still held here, so different addresses do
  // prove different objects; the texts must agree all the same.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->menu_file(), b->menu_file());
  EXPECT_FALSE(d.shouldReload(AppLocalizationsDelegate()));
}

TEST(Resolution, ChoosesTheWindowLocale) {
  using L = L10nLocale;
  const auto& sup = supportedLocales();
  struct Row {
    std::optional<L> choice;
    std::vector<L> system;
    const char* expected;
  };
  // A stored choice goes before the system list, but an unsupported one is passed over: choice xx
  // with system de gives de. The system list is tried in order, so {xx, fr_CA} skips xx and
  // matches fr by language. When nothing fits the result is en, even though ar stands first among
  // the supported locales.
  const std::vector<Row> rows = {
      {std::nullopt, {L::parse("de_DE")}, "de"},
      {std::nullopt, {L::parse("nb_NO")}, "no"},
      {std::nullopt, {L::parse("nn")}, "no"},
      {std::nullopt, {L::parse("xx_YY")}, "en"},
      {std::nullopt, {}, "en"},
      {std::nullopt, {L::parse("xx"), L::parse("fr_CA")}, "fr"},
      {std::nullopt, {L::parse("zh_HK")}, "zh_TW"},
      {std::nullopt, {L::parse("zh_MO")}, "zh_TW"},
      {std::nullopt, {L::parse("zh_Hant")}, "zh_TW"},
      {std::nullopt, {L::parse("zh_CN")}, "zh"},
      {std::nullopt, {L::parse("sr_Latn_RS")}, "sr_Latn"},
      {L::parse("sr_Latn"), {L::parse("de")}, "sr_Latn"},
      {L::parse("mo"), {L::parse("de")}, "ro"},
      {L::parse("pt_BR"), {L::parse("de")}, "pt"},
      {L::parse("xx"), {L::parse("de")}, "de"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(resolveWindowLocale(r.choice, r.system, sup).toString(), r.expected)
        << (r.choice ? r.choice->toString().toStdString() : "none");
  }
  // resolveLocale answers only for special cases and returns empty otherwise. An empty result does
  // not mean unsupported: zh_CN is declined here, yet resolveWindowLocale still finds zh for it in
  // the table above.
  EXPECT_FALSE(resolveLocale(std::nullopt, sup));
  EXPECT_FALSE(resolveLocale(L::parse("en_US"), sup));
  EXPECT_FALSE(resolveLocale(L::parse("zh_CN"), sup));
  EXPECT_EQ(resolveLocale(L::parse("zh_HK"), sup)->toString(), "zh_TW");
  // Without Chinese (Taiwan) among the supported locales the hook declines.
  EXPECT_FALSE(resolveLocale(L::parse("zh_HK"), {L::parse("zh")}));
}

TEST(Resolution, SerbianInLatinScriptFromRealPlatformLocales) {
  const auto& sup = supportedLocales();
  // system and env are given separately because QLocale alone can lose the script, as with
  // sr_RS@latin. Fields of env that a row does not name stay at their defaults, like variables
  // that are not set.
  struct Row {
    const char* what;
    QLocale system;  // what the platform made of the settings
    PosixLocaleEnvironment env;
    const char* expected;
  };
  // The rows also fix the precedence: LANGUAGE goes before LANG, and LC_MESSAGES before LANG.
  // LANGUAGE is a colon-separated list in order of preference, so de:sr@latin gives de, and its
  // @cyrillic modifier overrides the Latin script that sr_ME would otherwise bring.
  const std::vector<Row> rows = {
      // The platform drops the POSIX modifier and reads Cyrillic; the modifier says Latin.
      {"LANG=sr_RS@latin", QLocale("sr_RS@latin"), {.lang = "sr_RS@latin"}, "sr_Latn"},
      {"LANG=sr_RS.UTF-8@latin", QLocale("sr_RS.UTF-8@latin"), {.lang = "sr_RS.UTF-8@latin"}, "sr_Latn"},
      {"LC_MESSAGES wins over LANG", QLocale("de_DE"), {.lcMessages = "sr_RS@latin", .lang = "de_DE.UTF-8"}, "sr_Latn"},
      // Montenegro writes Serbian in Latin script: the locale's own script says so.
      {"LANG=sr_ME.UTF-8", QLocale("sr_ME"), {.lang = "sr_ME.UTF-8"}, "sr_Latn"},
      {"sr_ME without the environment", QLocale("sr_ME"), {}, "sr_Latn"},
      {"LANGUAGE=sr@latin", QLocale("en_US"), {.language = "sr@latin", .lang = "en_US.UTF-8"}, "sr_Latn"},
      {"LANGUAGE=sr@latin:sr", QLocale("sr_RS"), {.language = "sr@latin:sr", .lang = "sr_RS.UTF-8"}, "sr_Latn"},
      {"LANGUAGE=de:sr@latin", QLocale("sr_RS"), {.language = "de:sr@latin", .lang = "sr_RS.UTF-8"}, "de"},
      // Serbia without a modifier stays Cyrillic.
      {"LANG=sr_RS.UTF-8", QLocale("sr_RS"), {.lang = "sr_RS.UTF-8"}, "sr"},
      {"LANGUAGE=sr@cyrillic", QLocale("sr_ME"), {.language = "sr@cyrillic", .lang = "sr_ME.UTF-8"}, "sr"},
      {"Chinese of Hong Kong", QLocale("zh_HK"), {.lang = "zh_HK.UTF-8"}, "zh_TW"},
      {"LANG=C", QLocale::c(), {.lang = "C"}, "en"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(resolveWindowLocale(std::nullopt, preferredLocalesFrom(r.system, r.env), sup).toString(), r.expected)
        << r.what;
  }
  EXPECT_EQ(L10nLocale::fromQLocale(QLocale("sr_ME")).toString(), "sr_Latn_ME");
  EXPECT_EQ(L10nLocale::fromQLocale(QLocale("sr_RS")).toString(), "sr_Cyrl_RS");
}

// Runs only as the child of SerbianInLatinScriptFromTheProcessEnvironment: prints the locale a
// window shows for the environment it was started with.
TEST(ResolutionChild, PrintsTheWindowLocale) {
  // Without the marker variable, as in an ordinary run of the whole suite, the test skips itself,
  // since there is no parent to read its output.
  if (qEnvironmentVariableIsEmpty("QV_PRINT_WINDOW_LOCALE")) GTEST_SKIP() << "helper process only";
  std::printf(
      "WINDOW_LOCALE=%s\n",
      resolveWindowLocale(std::nullopt, systemPreferredLocales(), supportedLocales()).toString().toUtf8().constData());
}

// Starts this same test program once per row with a prepared environment and reads the locale it
// prints. A fresh process makes Qt read its system locale from those variables, which changing
// them in the running process would not reliably do.
TEST(Resolution, SerbianInLatinScriptFromTheProcessEnvironment) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> env;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {{{"LANG", "sr_RS@latin"}}, "sr_Latn"},
      {{{"LANG", "sr_ME.UTF-8"}}, "sr_Latn"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "sr@latin"}}, "sr_Latn"},
      {{{"LANG", "sr_RS.UTF-8"}}, "sr"},
      {{{"LANG", "nb_NO.UTF-8"}}, "no"},
  };
  for (const auto& r : rows) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Clears the locale variables inherited from the machine running the tests. Otherwise an
    // LC_ALL set there could outrank the LANG that a row sets.
    for (const char* k : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(k);
    for (const auto& [k, v] : r.env) env.insert(k, v);
    env.insert("QV_PRINT_WINDOW_LOCALE", "1");
    // The offscreen platform lets the child start on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ResolutionChild.PrintsTheWindowLocale"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // The newline is part of the match: without it an expected "sr" would also accept a child that
    // printed "sr_Latn".
    EXPECT_TRUE(out.contains(QString("WINDOW_LOCALE=%1\n").arg(r.expected)))
        << r.env.front().second << ": " << out.toStdString();
  }
}

namespace {
// Keeps the stored code in a public field, so a test can preset it before building a notifier and
// inspect what was written. An empty optional means no choice is stored.
class MemoryStore : public LocalePreferenceStore {
 public:
  std::optional<QString> value;
  std::optional<QString> readLocale() const override { return value; }
  void writeLocale(const std::optional<QString>& v) override { value = v; }
};
}  // namespace

TEST(LocaleChoice, StoresCanonicalCodesAndKeepsTheScript) {
  MemoryStore store;
  {
    LocaleNotifier n(store);
    EXPECT_FALSE(n.state().has_value());
  }
  // The notifier takes its first state from the store when it is built, so the value is set before
  // each new notifier.
  store.value = "pt_BR";
  {
    LocaleNotifier n(store);
    ASSERT_TRUE(n.state());
    EXPECT_EQ(n.state()->language, "pt");
    EXPECT_EQ(n.state()->country, "BR");
  }
  store.value = "de";
  LocaleNotifier n(store);
  EXPECT_EQ(n.state()->toString(), "de");
  int changes = 0;
  auto sub = n.addListener([&](const auto&, const auto&) { ++changes; });
  // The store gets the canonical code while the state keeps what was passed: iw is saved as he,
  // and country ZR below as CD. A notifier built later from the same store would therefore start
  // with he, not iw.
  n.setLocale(L10nLocale::parse("iw"));
  EXPECT_EQ(store.value, QString("he"));
  EXPECT_EQ(n.state()->language, "iw");  // the state is the locale as passed
  n.setLocale(L10nLocale("fr", "ZR"));
  EXPECT_EQ(store.value, QString("fr_CD"));
  n.setLocale(L10nLocale::parse("sr_Latn"));
  EXPECT_EQ(store.value, QString("sr_Latn"));
  // A second notifier on the same store shows that the script survives being written as text and
  // parsed again.
  EXPECT_EQ(LocaleNotifier(store).state()->script, "Latn");
  n.setLocale(std::nullopt);
  EXPECT_FALSE(store.value.has_value());
  EXPECT_FALSE(n.state().has_value());
  // One call for each of the four setLocale calls, the one that clears the choice included, and
  // none for adding the listener.
  EXPECT_EQ(changes, 4);
}

TEST(Scope, OfOutsideAnyScopeRaises) {
  QWidget lone;
  EXPECT_THROW(AppLocalizations::of(&lone), LocalizationScopeError);
  EXPECT_THROW(AppLocalizations::of(nullptr), LocalizationScopeError);
}

TEST(Scope, ViewsBelowTheRootReadItsCatalogue) {
  QWidget root;
  auto* panel = new QWidget(&root);
  auto* label = new QLabel(panel);
  auto* scope = LocalizationScope::install(&root, L10nLocale::parse("en"));
  EXPECT_EQ(AppLocalizations::of(label).localeName, "en");
  EXPECT_EQ(l10n(panel).menu_file(), "File");
  // The dialog is a window of its own but has root as its parent, and the search for a scope
  // follows parents across that border.
  QDialog dialog(&root);
  EXPECT_EQ(AppLocalizations::of(&dialog).localeName, "en");
  EXPECT_EQ(root.layoutDirection(), Qt::LeftToRight);

  // A change of locale reaches the views at once; right-to-left languages turn the layout.
  struct Probe : QWidget {
    using QWidget::QWidget;
    int changes = 0;
    // Qt announces a new language to a widget through changeEvent. The event is counted and then
    // passed on, so the normal handling still takes place.
    void changeEvent(QEvent* e) override {
      if (e->type() == QEvent::LanguageChange) ++changes;
      QWidget::changeEvent(e);
    }
  };
  auto* probe = new Probe(panel);
  int signalled = 0;
  QObject::connect(scope, &LocalizationScope::catalogueChanged, [&] { ++signalled; });
  scope->setLocale(L10nLocale::parse("ar"));
  EXPECT_EQ(AppLocalizations::of(label).localeName, "ar");
  EXPECT_EQ(root.layoutDirection(), Qt::RightToLeft);
  EXPECT_GE(probe->changes, 1);
  EXPECT_EQ(signalled, 1);
  // Installing on a root that already has a scope switches its language, and the layout turns back
  // from Arabic's direction.
  LocalizationScope::install(&root, L10nLocale::parse("sr_Latn"));
  EXPECT_EQ(AppLocalizations::of(label).localeName, "sr_Latn");
  EXPECT_EQ(root.layoutDirection(), Qt::LeftToRight);

  // A second window has a scope of its own.
  QWidget hud;
  LocalizationScope::install(&hud, L10nLocale::parse("de"));
  EXPECT_EQ(AppLocalizations::of(&hud).localeName, "de");
  EXPECT_EQ(AppLocalizations::of(label).localeName, "sr_Latn");
}

// Menus and dialogs are windows of their own, which Qt lays out in the application's direction:
// the program's own scope turns that too, a window's scope leaves it alone.
TEST(Scope, TheProgramsScopeTurnsItsMenusAndDialogsWithTheLanguage) {
  // The application's layout direction is global and would leak into later tests. The destructor
  // resets it even when an assertion leaves the test early, and being declared first it runs after
  // the widgets are gone.
  struct RestoreDirection {
    ~RestoreDirection() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
  } restore;
  QWidget hud;
  LocalizationScope::install(&hud, L10nLocale::parse("ar"));
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight) << "a window's scope reaches only its window";

  QWidget root;
  auto* panel = new QWidget(&root);
  auto* scope = LocalizationScope::install(&root, L10nLocale::parse("ar"), ScopeReach::application);
  // The menu and dialog are locals with a parent that root owns. Declared after root, they are
  // destroyed first and leave panel's child list; in the opposite order root would try to delete
  // objects on the stack.
  QMenu menu(panel);
  QDialog dialog(panel);
  EXPECT_TRUE(panel->isRightToLeft());
  EXPECT_TRUE(menu.isRightToLeft());
  EXPECT_TRUE(dialog.isRightToLeft());
  scope->setLocale(L10nLocale::parse("de"));
  EXPECT_FALSE(menu.isRightToLeft()) << "open windows turn back with the language";
  EXPECT_FALSE(dialog.isRightToLeft());
  LocalizationScope::install(&root, L10nLocale::parse("fa"));
  EXPECT_TRUE(QMenu(panel).isRightToLeft()) << "installing again keeps the application reach";
}

// Qt's own texts (here a text field's right-click menu) follow the program's language as it
// changes, where Qt has a catalogue for it; others, and English, keep Qt's English.
TEST(Scope, QtsOwnTextsFollowTheProgramsLanguage) {
  // Puts the program back to English and left to right for later tests. Its destructor uses root,
  // so it must be declared after root and run while root still exists.
  struct RestoreEnglish {
    QWidget* root;
    ~RestoreEnglish() {
      LocalizationScope::install(root, L10nLocale::parse("en"), ScopeReach::application);
      QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
  };
  QWidget root;
  RestoreEnglish restore{&root};
  auto* field = new QLineEdit(&root);
  // Builds a new menu on each call, because the action texts are fixed when the menu is made. The
  // caller owns that menu, hence the unique_ptr. The part after the tab is the shortcut and is cut
  // off, so "&Undo\tCtrl+Z" compares as "&Undo".
  auto menuTexts = [&] {
    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts << a->text().section('\t', 0, 0);
    return texts;
  };
  const QStringList english = {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
  auto* scope = LocalizationScope::install(&root, L10nLocale::parse("en"), ScopeReach::application);
  ASSERT_EQ(menuTexts(), english);
  // The order matters: hi comes straight after zh_TW, so it also shows that Qt's previous
  // translation is removed when the new language has none.
  const struct {
    const char* locale;
    bool translated;
  } cases[] = {{"de", true}, {"ja", true},    {"ar", true},  {"fa", true},
               {"pt", true}, {"zh_TW", true}, {"hi", false}, {"en", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    scope->setLocale(L10nLocale::parse(c.locale));
    const QStringList texts = menuTexts();
    // Equal sizes are required before the loop indexes both lists together.
    ASSERT_EQ(texts.size(), english.size());
    if (c.translated) {
      for (int i = 0; i < texts.size(); ++i) EXPECT_NE(texts[i], english[i]);
    } else {
      EXPECT_EQ(texts, english);
    }
  }
}
