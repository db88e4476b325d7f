// Text input: line reads, backspace and number lists.
#pragma once

#include <cstdint>

#include "fieldio/errors.h"

namespace fieldio {

// One line into a fixed-length field (padded with blanks, the rest of a
// longer line passed over). One call is a whole read statement.
IoStatus read_line_field(int unit, char* field, std::int32_t length,
                         ErrorHandling error_handling, EndHandling end_handling);

// Back by one line (text unit) or one record (record unit).
IoStatus backspace_unit(int unit, ErrorHandling error_handling);

// A list read statement: begin, one get per item (its kind is the target's), end.
IoStatus begin_list_read(int unit, ErrorHandling error_handling, EndHandling end_handling);
IoStatus get_list_item(std::int32_t* target);
IoStatus get_list_item(double* target);
IoStatus end_list_read();

}  // namespace fieldio
