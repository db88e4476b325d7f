// Writes a b-field file as col2rec does, so that tests can watch record
// writes fail from outside (a file-size limit, a file that may only be read).
// Arguments: the file name, the point count, "handled" or "unhandled".
// Prints "write <status>" and "close <status>" when the statements return.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fieldio/field_files.h"
#include "fieldio/records.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "unit_table.h"

namespace {

constexpr int kOutputUnit = 60;

void write_bfield_file() {
  using namespace fieldio;
  using namespace fieldio::internal;
  if (run_state.argc != 4) {
    std::printf("usage: record_writer FILE POINTS handled|unhandled\n");
    return;
  }
  const char* name = run_state.argv[1];
  const int points = std::atoi(run_state.argv[2]);
  const ErrorHandling handled =
      std::strcmp(run_state.argv[3], "handled") == 0 ? kErrorsReturned : kErrorsFatal;

  if (open_unit(kOutputUnit, name, "unknown", "unformatted", kErrorsReturned) != kSuccess) {
    std::printf("open failed\n");
    return;
  }
  std::vector<double> ampl(static_cast<std::size_t>(points), 0.5);
  std::vector<double> phserr(static_cast<std::size_t>(points), 0.25);
  const BFieldHeader header{3.3, 1, points - 1, 0.5};
  IoStatus status = write_bfield_header(kOutputUnit, header, handled);
  if (status == kSuccess) {
    status = write_bfield_data(kOutputUnit, points, ampl.data(), phserr.data(), handled);
  }
  std::printf("write %d\n", status);
  std::printf("close %d\n", close_unit(kOutputUnit, kErrorsReturned));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) { fieldio::run_program(argc, argv, write_bfield_file); }
