// Opening a fieldio unit on a named file, as the programs open theirs.
#pragma once

#include <string>

#include "fieldio/units.h"

namespace bench {

// `status` as the open takes it ("old", "unknown"); false when it fails.
inline bool open_named_unit(int unit, const std::string& name, const char* status) {
  return fieldio::open_unit(unit, name, status, nullptr, fieldio::kErrorsReturned) ==
         fieldio::kSuccess;
}

}  // namespace bench
