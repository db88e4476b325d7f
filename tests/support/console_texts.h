// The programs' console texts as they stand when the answers are piped in
// (so not echoed): each prompt is followed directly by the next text.
#pragma once

#include <string>

namespace test_support {

inline const std::string kRetry = "\n Fumble fingers!  Try again!\a\n";
inline const std::string kWorking = "\n Working...\n";
inline const std::string kDone = " Done.\a\n";

namespace col2rec_console {
inline const std::string kBanner = "\n col2rec - convert text b-field files to ORVU format.\n";
inline const std::string kAskInput = "\n Input file name ? ";
inline const std::string kAskOutput = " Output file name ? ";
inline const std::string kAskPeriod = " Magnet period (cm) ? ";
inline const std::string kAskPeriods = " Number of periods ? ";
inline const std::string kAskPoints = " Number of points per period ? ";
inline const std::string kAllQuestions =
    kBanner + kAskInput + kAskOutput + kAskPeriod + kAskPeriods + kAskPoints;
}  // namespace col2rec_console

namespace rec2col_console {
inline const std::string kBanner = "\n rec2col - convert an unformatted ORVU file to text format.\n\n";
inline const std::string kFileTypeQuestion =
    " Please choose file type.  Enter :\n"
    "     [1] for b-field file;\n"
    "     [2] for trajectory file;\n"
    " Then ? ";
inline const std::string kInputQuestion = "\n Input file name ? ";
inline const std::string kOutputQuestion = " Output filename ? ";
}  // namespace rec2col_console

}  // namespace test_support
