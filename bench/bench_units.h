// Opening a fieldio unit on a named file, as the programs open theirs.
#pragma once

#include <string>

#include "fieldio/units.h"

namespace bench {

// `status` as the open takes it ("old", "unknown"); false when it fails.
inline bool open_named_unit(int unit, const std::string& name, const char* status) {
  fieldio::OpenRequest request;
  request.unit = unit;
  request.name_field = name.data();
  request.name_length = static_cast<int>(name.size());
  request.status = status;
  request.error_handling = fieldio::kErrorsReturned;
  return fieldio::open_unit(request) == fieldio::kSuccess;
}

}  // namespace bench
