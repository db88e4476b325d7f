// What the rest of the library needs of the record framing. Internal.
#pragma once

#include <cstdint>

#include "fieldio/errors.h"
#include "fieldio/records.h"

namespace fieldio::internal {

struct UnitState;

inline constexpr int kMarkerSize = kRecordMarkerBytes;

// The record length held by a marker's 4 little-endian bytes.
std::int32_t decode_marker(const unsigned char* bytes);

// Backspace over the record that ends at the unit's position.
[[nodiscard]] IoStatus back_one_record(UnitState& slot, ErrorHandling error_handling);

}  // namespace fieldio::internal
