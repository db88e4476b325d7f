// Sequential record files: each record is its length as a 4-byte marker, its
// items, and the marker again.
#pragma once

#include "fieldio/errors.h"

namespace fieldio {

// One record statement: a begin, one item call per item, the end.
// Items are counted runs of 4- or 8-byte values, stored little-endian.
IoStatus begin_record_write(int unit, ErrorHandling error_handling);
IoStatus put_record_item(int count, const void* address, int item_size);
IoStatus end_record_write();

IoStatus begin_record_read(int unit, ErrorHandling error_handling, EndHandling end_handling);
IoStatus get_record_item(int count, void* address, int item_size);
IoStatus end_record_read();

}  // namespace fieldio
