#pragma once

#include <cstdint>

namespace qel {

// How a scan finds its positioner: a registered device by registry key, or
// the camera live-tracking scanner by camera key. Stored as 32 bits in scan
// nodes and task arguments; any other value finds no scanner.
enum class ScannerKind : std::int32_t {
    Device = 0,
    LiveTracking = 1,
};

} // namespace qel
