/*
 * Answers the configuration service's questions about the running program from process-wide
 * services: displays, stored preferences and the application version. Nothing is cached here, so
 * each display query asks for the list again and two calls in a row may see different displays.
 * The one member is the save dialog's pointer, which this class does not delete.
 */
#include "app/core/services/configuration_environment.h"

#include <QtCore/QCoreApplication>
#include <stdexcept>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/primary_display.h"

namespace quorvel {

std::optional<double> ProgramConfigurationEnvironment::primaryScaleFactor() const {
  const auto displays = DisplayService::instance().displays();
  // A null pointer means no display is marked as primary; the caller then gets none and chooses
  // its own fallback.
  const DisplayInfo* p = markedPrimaryDisplay(displays);
  return p ? std::optional<double>(p->scaleFactor) : std::nullopt;
}

std::optional<int> ProgramConfigurationEnvironment::primaryDpi() const {
  const auto displays = DisplayService::instance().displays();
  const DisplayInfo* p = markedPrimaryDisplay(displays);
  return p ? std::optional<int>(p->dpi) : std::nullopt;
}

int ProgramConfigurationEnvironment::displayCount() const {
  return static_cast<int>(DisplayService::instance().displays().size());
}

DeviceDisplaySettings ProgramConfigurationEnvironment::readDeviceSettings() const {
  return readDeviceDisplaySettings(PreferencesService::instance());
}

QCoro::Task<void> ProgramConfigurationEnvironment::writeDeviceSettings(DeviceDisplaySettingsUpdate update) {
  writeDeviceDisplaySettings(PreferencesService::instance(), update);
  // Waits for the store's own answer, so a normal return means the settings were written. An
  // import logs this exception and goes on, since its schedule is stored by then.
  const bool written = co_await PreferencesService::instance().written();
  if (!written) throw std::runtime_error("the preferences store could not be written");
}

QCoro::Task<std::optional<QString>> ProgramConfigurationEnvironment::chooseExportPath(QString title,
                                                                                      QString suggestedName,
                                                                                      QString extension) {
  if (!picker_) throw std::logic_error("no save dialog to ask for the export path");
  std::optional<QString> chosen = co_await picker_->pickSaveFile(title, suggestedName, extension);
  co_return chosen;
}

std::string ProgramConfigurationEnvironment::applicationVersion() const {
  const QString v = QCoreApplication::applicationVersion();
  // The configuration service catches this and uses "0.0.0" instead.
  if (v.isEmpty()) throw std::runtime_error("the application has no version set");
  return v.toStdString();
}

}  // namespace quorvel
