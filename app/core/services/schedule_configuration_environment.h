// The configuration environment of the running program: the display, preferences, dialog and
// version parts of ProgramConfigurationEnvironment, with the schedule read from and written to
// the schedule service, so an import is stored, announced and taken up by a running schedule.
#pragma once

#include "app/core/services/configuration_environment.h"

namespace quorvel {

class ScheduleService;

class ScheduleConfigurationEnvironment : public ProgramConfigurationEnvironment {
 public:
  // Over the process's schedule service.
  ScheduleConfigurationEnvironment();
  // `picker`: the save dialog of an export (none: exports only to a given path).
  explicit ScheduleConfigurationEnvironment(ScheduleService& schedule, SaveFilePicker* picker = nullptr)
      : ProgramConfigurationEnvironment(picker), schedule_(schedule) {}

  CombinedSchedule currentSchedule() const override;
  // Throws ScheduleSaveError when the schedule cannot be stored (the import reports it).
  QCoro::Task<void> updateCombinedSchedule(CombinedSchedule schedule) override;

 private:
  ScheduleService& schedule_;
};

}  // namespace quorvel
