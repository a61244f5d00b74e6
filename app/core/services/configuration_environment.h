// The program-side ConfigurationEnvironment: the display service for the export environment,
// the preferences store for the device settings, the save dialog asked through the given picker
// (the main screen's dialog port) and the application version. The schedule service is left to a subclass, which
// implements currentSchedule and updateCombinedSchedule over ScheduleService.
#pragma once

#include "app/core/services/configuration_service.h"
#include "app/core/services/save_file_picker.h"

namespace quorvel {

class ProgramConfigurationEnvironment : public ConfigurationEnvironment {
 public:
  // Without a picker nothing can be exported through the dialog (chooseExportPath throws
  // std::logic_error); imports and exports to a given path need none.
  explicit ProgramConfigurationEnvironment(SaveFilePicker* picker = nullptr) : picker_(picker) {}

  std::optional<double> primaryScaleFactor() const override;
  std::optional<int> primaryDpi() const override;
  int displayCount() const override;
  DeviceDisplaySettings readDeviceSettings() const override;
  QCoro::Task<void> writeDeviceSettings(DeviceDisplaySettingsUpdate update) override;
  QCoro::Task<std::optional<QString>> chooseExportPath(QString title, QString suggestedName,
                                                       QString extension) override;
  // QCoreApplication's version; throws when none is set.
  std::string applicationVersion() const override;

 private:
  SaveFilePicker* picker_;
};

}  // namespace quorvel
