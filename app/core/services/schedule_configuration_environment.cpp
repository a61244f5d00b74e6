/*
 * Forwards schedule reads and writes to the schedule service and keeps no copy of its own.
 */
#include "app/core/services/schedule_configuration_environment.h"

#include "app/core/services/schedule_service.h"

namespace quorvel {

ScheduleConfigurationEnvironment::ScheduleConfigurationEnvironment()
    : ScheduleConfigurationEnvironment(ScheduleService::instance()) {}

CombinedSchedule ScheduleConfigurationEnvironment::currentSchedule() const { return schedule_.combinedSchedule(); }

QCoro::Task<void> ScheduleConfigurationEnvironment::updateCombinedSchedule(CombinedSchedule schedule) {
  // While this waits for the save, currentSchedule() already returns the new schedule; a failed
  // save throws from here.
  co_await schedule_.updateCombinedSchedule(std::move(schedule));
}

}  // namespace quorvel
