// Opening a fieldio unit on a named file from a test, with error handling,
// as the programs open theirs.
#pragma once

#include <string>

#include "fieldio/units.h"

namespace test_support {

inline fieldio::IoStatus open_named_unit(int unit, const std::string& name, const char* status,
                                         const char* form = nullptr) {
  fieldio::OpenRequest request;
  request.unit = unit;
  request.name_field = name.data();
  request.name_length = static_cast<int>(name.size());
  request.status = status;
  request.form = form;
  request.error_handling = fieldio::kHandled;
  return fieldio::open_unit(request);
}

}  // namespace test_support
