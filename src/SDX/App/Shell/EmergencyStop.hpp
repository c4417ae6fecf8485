#pragma once

#include <string>
#include <vector>

namespace qel {

// One device whose emergency stop failed, by name, with what it said.
struct EmergencyStopFailure {
    std::string Device;
    std::string Message;
};

struct EmergencyStopResult {
    // The registered devices that offer an emergency stop; each was asked.
    int Count = 0;
    std::vector<EmergencyStopFailure> Failures;
};

// Sends the emergency stop to every registered device that offers one, in
// registry key order, holding only the registry's shared lock: no usage lock
// is taken, so an arm is reached while a scan drives it, and no task is
// touched. A device that throws does not end the walk: every later arm is
// still told to stop. Each failure is logged ("Emergency stop failed on {}:
// {}") and returned for the caller to show once; then "Emergency stop
// command sent to {} device(s)" is logged with the count.
EmergencyStopResult SendEmergencyStop();

// The one error text that lists the failures of a stop, one per line.
std::string FormatEmergencyStopFailures(const std::vector<EmergencyStopFailure>& failures);

} // namespace qel
