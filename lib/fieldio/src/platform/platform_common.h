// What the system files of the platform layer (platform_posix.cpp,
// platform_windows.cpp) share: the namespace their calls are defined in and
// the helpers both use. Internal to the platform layer.
#pragma once

#include "platform.h"

// The calls of FIELDIO_PLATFORM_CALLS are defined in fieldio::platform, or
// in the fault seam's build in fieldio::platform::posix, which the seam
// (platform_fault_seam.cpp) forwards to under the names of platform.h.
#ifdef FIELDIO_FAULT_SEAM
#define FIELDIO_SYSTEM_LAYER_BEGIN namespace fieldio::platform::posix {
#define FIELDIO_SYSTEM_LAYER_END }
#else
#define FIELDIO_SYSTEM_LAYER_BEGIN namespace fieldio::platform {
#define FIELDIO_SYSTEM_LAYER_END }
#endif

namespace fieldio::platform::shared {

// The error number that a failed call left, or `fallback` when it left none.
int errno_or(int fallback);
// The standard descriptor (0, 1, 2) was closed when the run began: using
// it is told as EBADF (closed_at_start).
void note_closed_at_start(int descriptor);

}  // namespace fieldio::platform::shared
