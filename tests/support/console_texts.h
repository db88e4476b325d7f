// The programs' console texts as they stand when the answers are piped in
// (so not echoed): each prompt is followed directly by the next text.
#pragma once

#include <string>

namespace test_support {

inline const std::string kRetry = "\n Fumble fingers!  Try again!\a\n";
inline const std::string kWorking = "\n Working...\n";
inline const std::string kDone = " Done.\a\n";

// The report of a failed read of the console input (unit 5), with the text
// of the layout it read by.
inline std::string console_input_report(const std::string& first_line,
                                        const std::string& last_format) {
  return first_line + "\napparent state: unit 5 (unnamed)\nlast format: " + last_format +
         "\nlately reading sequential formatted external IO\n";
}

namespace col2rec_console {
inline const std::string kBanner = "\n col2rec - convert text b-field files to ORVU format.\n";
inline const std::string kAskInput = "\n Input file name ? ";
inline const std::string kAskOutput = " Output file name ? ";
inline const std::string kAskPeriod = " Magnet period (cm) ? ";
inline const std::string kAskPeriods = " Number of periods ? ";
inline const std::string kAskPoints = " Number of points per period ? ";
inline const std::string kAllQuestions =
    kBanner + kAskInput + kAskOutput + kAskPeriod + kAskPeriods + kAskPoints;

// What a text b-field file should hold, with the fields of the line count
// and the step as the run shows them.
inline std::string wrong_format(const std::string& count_field, const std::string& step_field) {
  const std::string columns = "\n Wrong format.  The ASCII file should contain three columns:\n";
  const std::string count = " z, B(z) [tesla], phi(z) [radians], and " + count_field + " lines.\n";
  const std::string step = " The z-s should be equidistant with step " + step_field + " cm.\a\n";
  return columns + count + step;
}
}  // namespace col2rec_console

namespace rec2col_console {
inline const std::string kBanner =
    "\n rec2col - convert an unformatted ORVU file to text format.\n\n";
inline const std::string kFileTypeQuestion =
    " Please choose file type.  Enter :\n"
    "     [1] for b-field file;\n"
    "     [2] for trajectory file;\n"
    " Then ? ";
inline const std::string kInputQuestion = "\n Input file name ? ";
inline const std::string kOutputQuestion = " Output filename ? ";

// The line of a file of more than 5000 points, with the field of their count.
inline std::string too_many_points(const std::string& count_field) {
  return "\n The input file contains too many data points (" + count_field +
         " ).  Only  5000 points will be transfered.\a\n";
}
}  // namespace rec2col_console

}  // namespace test_support
