// The POSIX layer under a name of its own, in the fault seam's build only
// (FIELDIO_FAULT_SEAM): the seam takes the names of platform.h and forwards
// to these. Each has the type of its namesake there. Internal to the library.
#pragma once

#include "platform.h"

#ifdef FIELDIO_FAULT_SEAM
namespace fieldio::platform::posix {

decltype(platform::open_file) open_file;
decltype(platform::close_file) close_file;
decltype(platform::open_temporary_file) open_temporary_file;
decltype(platform::read_bytes_as_they_are) read_bytes_as_they_are;
decltype(platform::test_exists) test_exists;
decltype(platform::check_name) check_name;
decltype(platform::is_terminal_or_device) is_terminal_or_device;
decltype(platform::is_regular_file) is_regular_file;
decltype(platform::file_size) file_size;
decltype(platform::tell) tell;
decltype(platform::seek) seek;
decltype(platform::flush) flush;
decltype(platform::truncate_file) truncate_file;
decltype(platform::cut_at_descriptor_offset) cut_at_descriptor_offset;
decltype(platform::read_bytes) read_bytes;
decltype(platform::write_bytes) write_bytes;
decltype(platform::write_error_output) write_error_output;
decltype(platform::last_error) last_error;
decltype(platform::error_text) error_text;
decltype(platform::inspect_output) inspect_output;
decltype(platform::open_for_writing) open_for_writing;
decltype(platform::create_file_stream) create_file_stream;
decltype(platform::duplicate_standard_output) duplicate_standard_output;
decltype(platform::rename_file) rename_file;
decltype(platform::remove_file) remove_file;
decltype(platform::same_file) same_file;
decltype(platform::stream_is_file) stream_is_file;
decltype(platform::is_terminal) is_terminal;
decltype(platform::process_number) process_number;
decltype(platform::reserve_standard_descriptors) reserve_standard_descriptors;
decltype(platform::closed_at_start) closed_at_start;
decltype(platform::start_signal_handling) start_signal_handling;
decltype(platform::remove_at_write_signal) remove_at_write_signal;
decltype(platform::hold_write_signals) hold_write_signals;
[[noreturn]] decltype(platform::exit_now) exit_now;
[[noreturn]] decltype(platform::end_by_signal) end_by_signal;
[[noreturn]] decltype(platform::abort_run) abort_run;

}  // namespace fieldio::platform::posix
#endif
