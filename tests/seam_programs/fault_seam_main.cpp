// The entry of a program's fault seam build (rec2col_fault_seam,
// col2rec_fault_seam): the program as its users run it, with one platform
// call made to fail as the environment says:
//   FIELDIO_FAIL_CALL   the kind of call, a name of FIELDIO_FAULT_KINDS
//                       (fault_seam.h): open, close, read, write, ...
//                       (unset: no call fails)
//   FIELDIO_FAIL_AT     which call of that kind, 1 the first (default 1)
//   FIELDIO_FAIL_ERRNO  the system error number it fails with (default EIO;
//                       0: a failure the system gives no number)
//   FIELDIO_FAIL_MARK   a file that the seam creates when the call fails, so
//                       that a run that never reached it is told apart
// A setting it cannot use ends it with status 125 before the program starts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include SEAM_COMMAND_HEADER
#include SEAM_DIALOGUE_HEADER
#include "fault_seam.h"
#include "fieldio/run_frame.h"

namespace {

// A whole number >= minimum from the environment, or `fallback` when unset.
bool number_from_environment(const char* variable, int minimum, int fallback, int* value) {
  const char* text = std::getenv(variable);
  if (text == nullptr) {
    *value = fallback;
    return true;
  }
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < minimum || number > 1000000000) return false;
  *value = static_cast<int>(number);
  return true;
}

void arm_from_environment() {
  const char* call = std::getenv("FIELDIO_FAIL_CALL");
  if (call == nullptr) return;
  fieldio::fault_seam::CallKind kind;
  int nth = 0;
  int error = 0;
  if (!fieldio::fault_seam::call_kind_named(call, &kind) ||
      !number_from_environment("FIELDIO_FAIL_AT", 1, 1, &nth) ||
      !number_from_environment("FIELDIO_FAIL_ERRNO", 0, EIO, &error)) {
    std::fputs("fault seam: FIELDIO_FAIL_CALL, FIELDIO_FAIL_AT or FIELDIO_FAIL_ERRNO unusable\n",
               stderr);
    std::exit(125);
  }
  fieldio::fault_seam::arm_fault(kind, nth, error);
  fieldio::fault_seam::mark_injection_in(std::getenv("FIELDIO_FAIL_MARK"));
}

}  // namespace

// Without arguments the dialogue; any argument is the command line.
int main(int argc, char** argv) {
  arm_from_environment();
  if (argc <= 1) fieldio::run_program(argc, argv, SEAM_DIALOGUE);
  fieldio::run_command(argc, argv, SEAM_PROGRAM, SEAM_COMMAND);
}
