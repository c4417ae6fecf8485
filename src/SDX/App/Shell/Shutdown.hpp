#pragma once

#include <cstddef>

namespace qel {

// Unregisters every device of the registry; answers how many. A device
// still in use elsewhere lives until its last user lets go.
std::size_t DropRegisteredDevices();

// The end of the services at close, after the windows are gone and the
// graphics engine is unloaded: the devices are dropped (their streams with
// them), then the VISA binding shuts down, the log closes and QELLIB's I/O
// context stops. Devices and streams must be gone before the context stops:
// a stream that outlives it completes on a context that no longer exists.
// Never throws: the program is ending whatever fails here.
void ShutdownServices() noexcept;

} // namespace qel
