// A small program on the run frame and the unit table, driven by its
// arguments, one command each:
//   open:UNIT:STATUS:FORM:NAME   (STATUS/FORM may be empty) prints the status
//   write:UNIT:TEXT              writes TEXT as a transfer would (switching if needed)
//   read:UNIT                    prepares the unit for reading, prints the status
//   close:UNIT                   closes without error handling
//   fatal:N:LABEL                the fatal I/O report for N
//   fatal-errno:E:LABEL          the report for system error number E
//   spin                         prints "ready" and waits, outside any statement
//   say:COUNT                    one layout write of COUNT bytes "y" on unit 6
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fieldio/run_frame.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"
#include "platform.h"
#include "run_state.h"
#include "statement.h"
#include "unit_table.h"

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

std::string field(const std::string& command, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = command.find(':', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  if (index == 4) return command.substr(start);  // a name may hold colons
  std::size_t end = command.find(':', start);
  return command.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Straight to the descriptor, so that the stream of unit 6 holds only what
// the commands wrote through fieldio.
void print_line(const std::string& line) {
  std::string text = line + "\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0) return;
}

void print_status(const char* what, int status) {
  print_line(std::string(what) + " " + std::to_string(status));
}

void run_command(const std::string& command) {
  const std::string verb = field(command, 0);
  if (verb == "open") {
    std::string status = field(command, 2), form = field(command, 3), name = field(command, 4);
    print_status("open", fieldio::open_unit(std::atoi(field(command, 1).c_str()), name,
                                            status.empty() ? nullptr : status.c_str(),
                                            form.empty() ? nullptr : form.c_str(),
                                            fieldio::kErrorsReturned));
  } else if (verb == "write") {
    int unit = std::atoi(field(command, 1).c_str());
    std::string text = command.substr(command.find(':', 6) + 1);
    fieldio::internal::GuardScope guard;
    // As a transfer start: switch only when the last operation was not a write.
    int status = fieldio::internal::unit_table[unit].last_operation ==
                         fieldio::internal::LastOperation::kWrite
                     ? 0
                     : fieldio::internal::prepare_for_writing(unit);
    if (status == 0) {
      int error = fieldio::platform::write_bytes(fieldio::internal::unit_table[unit].stream,
                                                 text.data(), text.size());
      if (error != 0)
        fieldio::internal::note_write_error(fieldio::internal::unit_table[unit], error);
    }
    print_status("write", status);
  } else if (verb == "read") {
    fieldio::internal::GuardScope guard;
    print_status("read",
                 fieldio::internal::prepare_for_reading(std::atoi(field(command, 1).c_str())));
  } else if (verb == "close") {
    print_status("close",
                 fieldio::close_unit(std::atoi(field(command, 1).c_str()), fieldio::kErrorsFatal));
  } else if (verb == "fatal") {
    fieldio::report_fatal_io(std::atoi(field(command, 1).c_str()), field(command, 2).c_str());
  } else if (verb == "fatal-errno") {
    fieldio::report_fatal_io(fieldio::system_error_status(std::atoi(field(command, 1).c_str())),
                             field(command, 2).c_str());
  } else if (verb == "say") {
    const std::string text(std::strtoul(field(command, 1).c_str(), nullptr, 10), 'y');
    static constexpr fieldio::Piece kPieces[] = {fieldio::piece::char_field()};
    static constexpr fieldio::Layout kLayout = fieldio::make_layout(kPieces);
    (void)fieldio::begin_layout_write(fieldio::kConsoleOutput, kLayout, fieldio::kErrorsFatal);
    (void)fieldio::put_layout_value(text.data(), static_cast<std::int32_t>(text.size()));
    (void)fieldio::end_layout_write();
  } else if (verb == "spin") {
    print_line("ready");
    for (;;) usleep(10000);
  }
}

void probe_main() {
  for (int i = 1; i < fieldio::internal::run_state.argc; ++i)
    run_command(fieldio::internal::run_state.argv[i]);
}

}  // namespace

int main(int argc, char** argv) { fieldio::run_program(argc, argv, probe_main); }
