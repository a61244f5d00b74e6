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
  explicit ScheduleConfigurationEnvironment(ScheduleService& schedule) : schedule_(schedule) {}

  CombinedSchedule currentSchedule() const override;
  // Throws ScheduleSaveError when the schedule cannot be stored (the import reports it).
  QCoro::Task<void> updateCombinedSchedule(CombinedSchedule schedule) override;

 private:
  ScheduleService& schedule_;
};

}  // namespace quorvel
