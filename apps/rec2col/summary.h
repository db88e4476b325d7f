// rec2col --summary's output: the figures of a file as `name = value` lines,
// or with --json as one JSON object on one line; and rec2col --poles's: a
// heading line and a row per pole, or with --json an array of objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fieldphysics/figures.h"
#include "fieldphysics/poles.h"

namespace rec2col {

enum class SummaryForm : std::uint8_t { kLines, kJson };

// Writes the figures on the unit, each real as the shortest text that reads
// back to the same double; a real that is NaN is `nan` in the lines, and any
// one that is not finite is null in JSON, which has no word for it.
void write_summary(int unit, const std::vector<fieldphysics::Figure>& figures, SummaryForm form);

// Writes the poles on the unit as they come: a heading line "# pole z_cm
// VALUE phase_deg interior" (VALUE the kind's pole_value_name) and a row of
// those five per pole, one blank between them; with kJson "[", an object of
// those names per line, "]". Reals as in write_summary. begin_poles writes
// the heading, each pole_row a row (with kJson the row before it, which
// takes a comma only when another follows), end_poles the rest.
struct PoleWriter {
  int unit;
  const char* value_name;
  SummaryForm form;
  bool held = false;  // kJson: a row waits for the next
  fieldphysics::PoleRow held_row{};
  std::string line{};  // a row's text, its room kept from row to row
};
void begin_poles(PoleWriter& writer);
void pole_row(void* writer, const fieldphysics::PoleRow& row);
void end_poles(PoleWriter& writer);

}  // namespace rec2col
