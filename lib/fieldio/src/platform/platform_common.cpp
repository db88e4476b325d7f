// The calls of the platform layer that are the same on every system, and
// the helpers its system files share (platform_common.h).
#include "platform_common.h"

#include <cerrno>
#include <cstring>

namespace fieldio::platform::shared {

namespace {
bool closed_descriptors[3] = {};
}  // namespace

int errno_or(int fallback) { return errno != 0 ? errno : fallback; }

void note_closed_at_start(int descriptor) {
  if (descriptor >= 0 && descriptor <= 2) closed_descriptors[descriptor] = true;
}

}  // namespace fieldio::platform::shared

FIELDIO_SYSTEM_LAYER_BEGIN

int last_error() { return errno; }

const char* error_text(int errno_value) { return std::strerror(errno_value); }

int check_name(const char* name, std::size_t length) {
  return std::memchr(name, '\0', length) != nullptr ? EINVAL : 0;
}

int closed_at_start(int descriptor) {
  return descriptor >= 0 && descriptor <= 2 && shared::closed_descriptors[descriptor] ? EBADF : 0;
}

FIELDIO_SYSTEM_LAYER_END
