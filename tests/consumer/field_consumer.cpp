// A user's program on the installed fieldio: field_consumer IN OUT reads the
// b-field file IN, prints its header and its first and last points, writes
// it to OUT with every ampl doubled, reads OUT back and prints its bmin; any
// failure is printed with its text and ends it with status 1.
#include <cstdio>

#include "fieldio/run_frame.h"
#include "fieldio/whole_files.h"

namespace {

int failed(const char* what, fieldio::IoStatus status) {
  char text[256];
  fieldio::format_status_text(status, text, static_cast<int>(sizeof text));
  std::printf("%s: %s\n", what, text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  fieldio::BFieldFile field;
  fieldio::IoStatus status = fieldio::read_bfield_file(argv[1], field);
  if (status != fieldio::kSuccess) return failed(argv[1], status);
  std::printf("period %.17g nper %d npts %d bmin %.17g points %zu\n", field.header.period,
              field.header.nper, field.header.npts, field.header.bmin, field.ampl.size());
  std::printf("first %.17g %.17g last %.17g %.17g\n", field.ampl.front(), field.phserr.front(),
              field.ampl.back(), field.phserr.back());
  for (double& ampl : field.ampl) ampl *= 2.0;
  field.header.bmin = fieldio::smallest_ampl(field.ampl);
  status = fieldio::write_bfield_file(argv[2], field);
  if (status != fieldio::kSuccess) return failed(argv[2], status);
  fieldio::BFieldFile doubled;
  status = fieldio::read_bfield_file(argv[2], doubled);
  if (status != fieldio::kSuccess) return failed(argv[2], status);
  std::printf("written bmin %.17g\n", doubled.header.bmin);
  return 0;
}
