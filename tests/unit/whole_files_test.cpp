// The whole-file calls: a b-field file written and read back byte for byte,
// the shipped examples read and checked against what is known of them apart
// from the library, and the status of each kind of file they refuse.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fieldio/errors.h"
#include "fieldio/records.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "fieldio/whole_files.h"
#include "support/files.h"
#include "support/record_files.h"

namespace {

using namespace fieldio;
using namespace test_support;

const std::string kExamples = std::string(SOURCE_DIR) + "/examples";

// The double whose little-endian bytes stand at `offset` of the bytes.
double double_at(const std::string& bytes, std::size_t offset) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string status_text(IoStatus status) {
  char text[256];
  format_status_text(status, text, static_cast<int>(sizeof text));
  return text;
}

// A b-field file of 2 periods of 3 points (7 points).
BFieldFile small_bfield() {
  BFieldFile file;
  file.header = {2.5, 2, 3, -0.75};
  file.ampl = {0.1, -0.75, 1.0e-300, 0.5, -0.0, 3.25, 1.0 / 3.0};
  file.phserr = {0.0, 0.01, -0.02, 1.0e10, 0.04, -0.05, 2.0 / 3.0};
  return file;
}

std::vector<BFieldPoint> points_of(const BFieldFile& file) {
  std::vector<BFieldPoint> points;
  for (std::size_t i = 0; i < file.ampl.size(); ++i)
    points.push_back({file.ampl[i], file.phserr[i]});
  return points;
}

TEST(WholeFilesTest, BFieldFileWrittenHasTheRecordsAndReadsBackTheSame) {
  TempDir dir;
  const std::string path = dir.file("field.bin");
  // A longer file there before is replaced whole.
  write_file(path, std::string(4000, 'x'));
  const BFieldFile written = small_bfield();
  ASSERT_EQ(write_bfield_file(path.c_str(), written), kSuccess);
  EXPECT_EQ(read_file(path), bfield_file(2.5, 2, 3, -0.75, points_of(written)));

  BFieldFile read;
  read.ampl = {99.0};  // what a failure would leave is emptied first
  ASSERT_EQ(read_bfield_file(path.c_str(), read), kSuccess);
  EXPECT_EQ(read.header.period, 2.5);
  EXPECT_EQ(read.header.nper, 2);
  EXPECT_EQ(read.header.npts, 3);
  EXPECT_EQ(read.header.bmin, -0.75);
  EXPECT_EQ(read.ampl, written.ampl);
  EXPECT_EQ(read.phserr, written.phserr);
  EXPECT_TRUE(std::signbit(read.ampl[4]));
}

// A trajectory file of 3 periods of 2 points (7 points).
TrajectoryFile small_trajectory() {
  TrajectoryFile file;
  file.header = {3.3, 3, 2, 97.8, 2.6};
  file.ct = {0.0, 0.55, 1.1, 1.65, 2.2, 2.75, 3.3000000000000003};
  file.x = {1e-5, -0.0, 2e-4, -3e-4, 1.0e-300, 5e-5, 0.0};
  file.betax = {0.0, 0.01, -0.02, 0.03, -0.04, 0.05, -1.0 / 3.0};
  file.betaz = {0.99, 0.98, 0.97, 0.96, 0.95, 0.94, 2.0 / 3.0};
  return file;
}

std::vector<TrajectoryPoint> points_of(const TrajectoryFile& file) {
  std::vector<TrajectoryPoint> points;
  for (std::size_t i = 0; i < file.ct.size(); ++i)
    points.push_back({file.ct[i], file.x[i], file.betax[i], file.betaz[i]});
  return points;
}

TEST(WholeFilesTest, TrajectoryFileWrittenHasTheRecordsAndReadsBackTheSame) {
  TempDir dir;
  const std::string path = dir.file("trajectory.bin");
  // A longer file there before is replaced whole.
  write_file(path, std::string(4000, 'x'));
  const TrajectoryFile written = small_trajectory();
  ASSERT_EQ(write_trajectory_file(path.c_str(), written), kSuccess);
  EXPECT_EQ(read_file(path), trajectory_file(3.3, 3, 2, 97.8, 2.6, points_of(written)));

  TrajectoryFile read;
  read.ct = {99.0};
  ASSERT_EQ(read_trajectory_file(path.c_str(), read), kSuccess);
  EXPECT_EQ(read.header.period, 3.3);
  EXPECT_EQ(read.header.nper, 3);
  EXPECT_EQ(read.header.npts, 2);
  EXPECT_EQ(read.header.lorentz_factor, 97.8);
  EXPECT_EQ(read.header.undulator_k, 2.6);
  EXPECT_EQ(read.ct, written.ct);
  EXPECT_EQ(read.x, written.x);
  EXPECT_EQ(read.betax, written.betax);
  EXPECT_EQ(read.betaz, written.betaz);
  EXPECT_TRUE(std::signbit(read.x[1]));
}

// The shipped trajectory file read and written again is the same file, byte for byte.
TEST(WholeFilesTest, ShippedTrajectoryFileWrittenAgainIsTheSameFile) {
  TempDir dir;
  TrajectoryFile file;
  const std::string shipped = kExamples + "/undulator-trajectory.bin";
  ASSERT_EQ(read_trajectory_file(shipped.c_str(), file), kSuccess);
  const std::string copy = dir.file("copy.bin");
  ASSERT_EQ(write_trajectory_file(copy.c_str(), file), kSuccess);
  EXPECT_EQ(read_file(copy), read_file(shipped));
}

TEST(WholeFilesTest, TrajectoryWritesThatCannotBeMadeAreRefusedWithTheirStatus) {
  TempDir dir;
  struct Case {
    const char* what;
    void (*change)(TrajectoryFile& file);
    IoStatus status;
  };
  const Case cases[] = {
      {"ct short", [](TrajectoryFile& file) { file.ct.pop_back(); }, kBadPointCount},
      {"x short", [](TrajectoryFile& file) { file.x.pop_back(); }, kBadPointCount},
      {"betax long", [](TrajectoryFile& file) { file.betax.push_back(0.0); }, kBadPointCount},
      {"betaz short", [](TrajectoryFile& file) { file.betaz.pop_back(); }, kBadPointCount},
      {"points not nper * npts + 1", [](TrajectoryFile& file) { file.header.npts = 3; },
       kBadPointCount},
      {"count below 1", [](TrajectoryFile& file) { file.header.nper = -1; }, kBadPointCount},
      {"more than a record holds", [](TrajectoryFile& file) { file.header.nper = 1 << 30; },
       kBadPointCount},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TrajectoryFile file = small_trajectory();
    test.change(file);
    const std::string name = dir.file("refused.bin");
    EXPECT_EQ(write_trajectory_file(name.c_str(), file), test.status);
    EXPECT_FALSE(file_exists(name));
  }
  const std::string no_folder = dir.file("none/trajectory.bin");
  EXPECT_EQ(write_trajectory_file(no_folder.c_str(), small_trajectory()),
            system_error_status(ENOENT));
  EXPECT_EQ(write_trajectory_file("", small_trajectory()), kNullFileName);
  EXPECT_EQ(write_trajectory_file(nullptr, small_trajectory()), kNullFileName);
}

// bmin is the smallest ampl by strict less-than from 1.0e30: a NaN or an equal value (-0.0
// after 0.0) never replaces it, and without a smaller one it stays 1.0e30.
TEST(WholeFilesTest, SmallestAmplIsTheHeadersBmin) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<double> ampl;
    double bmin;
  };
  const Case cases[] = {
      {"none", {}, 1.0e30},
      {"all larger", {2.0e30, 1.0e31}, 1.0e30},
      {"one equal", {1.0e30}, 1.0e30},
      {"the least of several", {0.5, -0.25, 0.75, -0.25, 3.0}, -0.25},
      {"NaN first", {nan, 0.5, 0.25}, 0.25},
      {"NaN after", {0.5, nan, 0.75}, 0.5},
      {"zero before negative zero", {0.0, -0.0}, 0.0},
      {"negative zero before zero", {-0.0, 0.0}, -0.0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const double bmin = smallest_ampl(test.ampl);
    EXPECT_EQ(bmin, test.bmin);
    EXPECT_EQ(std::signbit(bmin), std::signbit(test.bmin));
  }
  // A scaled file's header from the helper is the file col2rec would write of those points.
  BFieldFile file = small_bfield();
  for (double& ampl : file.ampl) ampl *= -2.0;
  file.header.bmin = smallest_ampl(file.ampl);
  TempDir dir;
  const std::string path = dir.file("scaled.bin");
  ASSERT_EQ(write_bfield_file(path.c_str(), file), kSuccess);
  EXPECT_EQ(read_file(path), bfield_file(2.5, 2, 3, points_of(file)));
}

TEST(WholeFilesTest, ShippedBFieldFileHasTheDocumentedBytesAndTheTextFilesPoints) {
  BFieldFile file;
  const std::string path = kExamples + "/expected/undulator-field.bin";
  ASSERT_EQ(read_bfield_file(path.c_str(), file), kSuccess);
  // The README's byte table of the file.
  EXPECT_EQ(le_double(file.header.period), hex_bytes("66 66 66 66 66 66 0a 40"));
  EXPECT_EQ(file.header.nper, 10);
  EXPECT_EQ(file.header.npts, 20);
  EXPECT_EQ(le_double(file.header.bmin), hex_bytes("66 da fe 95 95 26 cb 3f"));
  ASSERT_EQ(file.ampl.size(), 201u);
  ASSERT_EQ(file.phserr.size(), 201u);
  EXPECT_EQ(le_double(file.ampl[0]), hex_bytes("66 da fe 95 95 26 cb 3f"));
  EXPECT_EQ(le_double(file.phserr[0]), hex_bytes("08 3b c5 aa 41 98 7b 3f"));
  EXPECT_EQ(le_double(file.ampl[1]), hex_bytes("28 60 3b 18 b1 4f d0 3f"));
  // Every point is the text file's row, read as the nearest double.
  const std::vector<std::vector<double>> rows =
      number_rows(read_file(kExamples + "/undulator-field.txt"));
  ASSERT_EQ(rows.size(), 201u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].size(), 3u);
    EXPECT_EQ(file.ampl[i], rows[i][1]);
    EXPECT_EQ(file.phserr[i], rows[i][2]);
  }
}

TEST(WholeFilesTest, ShippedTrajectoryFileHasItsBytesAndTheColumnsPoints) {
  TrajectoryFile file;
  const std::string path = kExamples + "/undulator-trajectory.bin";
  ASSERT_EQ(read_trajectory_file(path.c_str(), file), kSuccess);
  const std::string bytes = read_file(path);
  // The header record's items stand after its 4-byte length marker.
  EXPECT_EQ(file.header.period, 3.3);
  EXPECT_EQ(file.header.nper, 10);
  EXPECT_EQ(file.header.npts, 20);
  EXPECT_EQ(file.header.lorentz_factor, double_at(bytes, 20));
  EXPECT_EQ(file.header.undulator_k, double_at(bytes, 28));
  EXPECT_GT(file.header.lorentz_factor, 90.0);  // a 50 MeV electron
  // rec2col's columns, worked out by the examples' generator: the same
  // values to the six digits of their fields.
  const std::vector<std::vector<double>> rows =
      number_rows(read_file(kExamples + "/expected/undulator-trajectory-columns.txt"));
  ASSERT_EQ(rows.size(), 201u);
  ASSERT_EQ(file.ct.size(), 201u);
  const std::vector<double>* columns[] = {&file.ct, &file.x, &file.betax, &file.betaz};
  for (std::size_t i = 0; i < file.ct.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<double>& row = rows[i];
    ASSERT_EQ(row.size(), 5u);
    for (std::size_t column = 0; column < 4; ++column) {
      const double shown = row[column + 1];
      EXPECT_NEAR((*columns[column])[i], shown, 0.50001e-5 * std::fabs(shown)) << column;
    }
  }
  // The last point, byte for byte: the data record ends 4 bytes before the file.
  EXPECT_EQ(file.betaz[200], double_at(bytes, bytes.size() - 12));
  EXPECT_EQ(file.ct[200], double_at(bytes, bytes.size() - 36));
}

TEST(WholeFilesTest, FilesThatAreNotWholeFilesOfTheKindAreRefusedWithTheirStatus) {
  TempDir dir;
  const BFieldFile small = small_bfield();
  const std::string whole = bfield_file(2.5, 2, 3, -0.75, points_of(small));
  const std::vector<BFieldPoint> six(small.ampl.size() - 1, BFieldPoint{1.0, 2.0});
  const std::vector<TrajectoryPoint> seven(7, TrajectoryPoint{1.0, 2.0, 3.0, 4.0});
  std::string other_markers = whole;
  other_markers[other_markers.size() - 4] = 0x71;  // the data record's trailing marker
  std::string negative_length = bfield_header_record(2.5, 2, 3, -0.75) + le_int32(-16);
  struct Case {
    const char* what;
    bool exists;
    std::string bytes;
    bool trajectory;  // read as a trajectory file, else as a b-field file
    IoStatus status;
  };
  const Case cases[] = {
      {"missing", false, "", false, system_error_status(ENOENT)},
      {"empty", true, "", false, kFileCutShort},
      {"cut in the header's marker", true, whole.substr(0, 3), false, kFileCutShort},
      {"cut in the header", true, whole.substr(0, 20), false, kFileCutShort},
      {"no data record", true, whole.substr(0, 32), false, kFileCutShort},
      {"cut in the data record", true, whole.substr(0, whole.size() - 5), false, kFileCutShort},
      {"cut in the last marker", true, whole.substr(0, whole.size() - 1), false, kFileCutShort},
      {"trajectory file", true, trajectory_file(3.3, 2, 3, 98.0, 2.6, seven), false,
       kNotThatKindOfFile},
      {"b-field file", true, whole, true, kNotThatKindOfFile},
      {"text file", true, "0.0 0.2 0.0\n0.1 0.3 0.0\n", false, kNotThatKindOfFile},
      {"markers differ", true, other_markers, false, kBadRecordMarkers},
      {"negative length", true, negative_length, false, kBadRecordMarkers},
      {"bytes after", true, whole + "\n", false, kBytesAfterDataRecord},
      {"one point short", true, bfield_file(2.5, 2, 3, 1.0, six), false, kTooFewPoints},
      {"count below 1", true, bfield_file(2.5, -1, 3, 1.0, six), false, kBadPointCount},
      // Their product makes a count of 2, which two points fill: no field all the same.
      {"nper and npts -1", true, bfield_file(2.5, -1, -1, 1.0, {{0.5, 0.0}, {0.5, 0.0}}), false,
       kBadPointCount},
      {"no period", true, bfield_file(2.5, 0, 3, 1.0, {{0.5, 0.0}}), false, kBadPointCount},
      {"count past 32 bits", true, bfield_file(2.5, 2147483647, 4, 1.0, six), false, kTooFewPoints},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string path = dir.file("input.bin");
    std::remove(path.c_str());
    if (test.exists) write_file(path, test.bytes);
    IoStatus status;
    if (test.trajectory) {
      TrajectoryFile file;
      file.ct = {1.0};
      status = read_trajectory_file(path.c_str(), file);
      EXPECT_TRUE(file.ct.empty());
    } else {
      BFieldFile file;
      file.ampl = {1.0};
      status = read_bfield_file(path.c_str(), file);
      EXPECT_TRUE(file.ampl.empty());
      EXPECT_EQ(file.header.nper, 0);
    }
    EXPECT_EQ(status, test.status) << status_text(status);
  }
}

TEST(WholeFilesTest, WritesThatCannotBeMadeAreRefusedWithTheirStatus) {
  TempDir dir;
  BFieldFile short_phserr = small_bfield();
  short_phserr.phserr.pop_back();
  BFieldFile wrong_count = small_bfield();
  wrong_count.header.npts = 4;
  BFieldFile no_points = small_bfield();
  no_points.header.nper = -1;
  no_points.ampl.clear();
  no_points.phserr.clear();
  BFieldFile counts_of_nothing = small_bfield();
  counts_of_nothing.header.nper = -1;
  counts_of_nothing.header.npts = -1;
  counts_of_nothing.ampl.resize(2);
  counts_of_nothing.phserr.resize(2);
  struct Case {
    const char* what;
    std::string name;
    BFieldFile file;
    IoStatus status;
  };
  const Case cases[] = {
      {"columns differ", dir.file("a.bin"), short_phserr, kBadPointCount},
      {"points not nper * npts + 1", dir.file("b.bin"), wrong_count, kBadPointCount},
      {"count below 1", dir.file("c.bin"), no_points, kBadPointCount},
      {"nper and npts -1", dir.file("d.bin"), counts_of_nothing, kBadPointCount},
      {"no such folder", dir.file("none/field.bin"), small_bfield(), system_error_status(ENOENT)},
      {"no name", "", small_bfield(), kNullFileName},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(write_bfield_file(test.name.c_str(), test.file), test.status);
    EXPECT_FALSE(file_exists(test.name));
  }
  EXPECT_EQ(write_bfield_file(nullptr, small_bfield()), kNullFileName);
}

// Each call gives its unit back, after a failure too: more calls than there
// are units all succeed.
TEST(WholeFilesTest, CallsLeaveNoUnitConnected) {
  TempDir dir;
  const std::string path = dir.file("field.bin");
  const std::string missing = dir.file("missing.bin");
  const std::string cut = dir.file("cut.bin");
  ASSERT_EQ(write_bfield_file(path.c_str(), small_bfield()), kSuccess);
  write_file(cut, read_file(path).substr(0, 40));
  for (int i = 0; i < 2 * kUnitCount; ++i) {
    BFieldFile file;
    ASSERT_EQ(read_bfield_file(missing.c_str(), file), system_error_status(ENOENT)) << i;
    ASSERT_EQ(read_bfield_file(cut.c_str(), file), kFileCutShort) << i;
    ASSERT_EQ(read_bfield_file(path.c_str(), file), kSuccess) << i;
    ASSERT_EQ(write_bfield_file(path.c_str(), file), kSuccess) << i;
  }
}

TEST(WholeFilesTest, StatusTexts) {
  EXPECT_EQ(status_text(kTooFewPoints),
            "the data record holds fewer points than the header promises");
  EXPECT_EQ(status_text(kNotThatKindOfFile),
            "not a file of that kind: its header record has another length");
  // The others as the library words them.
  EXPECT_EQ(status_text(kNullFileName), "null file name");
  EXPECT_EQ(status_text(kEndOfFile), "end of file");
  // Each whole-file status has a text of its own.
  for (IoStatus status = kFirstWholeFileError; status <= kLastWholeFileError; ++status) {
    EXPECT_EQ(status_text(status).find("illegal error number"), std::string::npos) << status;
  }
  char small[8];
  EXPECT_EQ(format_status_text(kFileCutShort, small, static_cast<int>(sizeof small)), 7);
  EXPECT_STREQ(small, "the fil");
}

// A file of many points goes in several runs of the column calls (1 MiB
// each): every value lands in its place and the bytes are the format's.
TEST(WholeFilesTest, LargeFilesCrossTheColumnRunsWhole) {
  TempDir dir;
  const std::string path = dir.file("large.bin");
  TrajectoryFile written;
  const std::int32_t nper = 7000, npts = 10;  // 70001 points, 2.2 MB of data
  written.header = {2.0, nper, npts, 50.0, 1.5};
  std::vector<TrajectoryPoint> points;
  for (int i = 0; i <= nper * npts; ++i) {
    const double value = i * 4.0;
    points.push_back({value, value + 1, value + 2, value + 3});
    written.ct.push_back(value);
    written.x.push_back(value + 1);
    written.betax.push_back(value + 2);
    written.betaz.push_back(value + 3);
  }
  ASSERT_EQ(write_trajectory_file(path.c_str(), written), kSuccess);
  EXPECT_EQ(read_file(path), trajectory_file(2.0, nper, npts, 50.0, 1.5, points));
  TrajectoryFile read;
  ASSERT_EQ(read_trajectory_file(path.c_str(), read), kSuccess);
  EXPECT_EQ(read.ct, written.ct);
  EXPECT_EQ(read.x, written.x);
  EXPECT_EQ(read.betax, written.betax);
  EXPECT_EQ(read.betaz, written.betaz);
}

// Three columns: a run of 1 MiB (131072 reals) ends inside a point, and the
// next run goes on from its next column.
TEST(WholeFilesTest, ColumnRunsThatEndInsideAPointGoOnInTheirColumn) {
  TempDir dir;
  const std::string path = dir.file("reals.bin");
  constexpr std::size_t kPoints = 50000, kColumns = 3;
  std::string data;
  for (std::size_t i = 0; i < kPoints * kColumns; ++i)
    data += le_double(static_cast<double>(i) + 0.5);
  write_file(path, record(data));
  constexpr int kUnit = 77;
  ASSERT_EQ(open_unit(kUnit, path, "old", "unformatted", kErrorsReturned), kSuccess);
  std::vector<double> columns[kColumns];
  double* places[kColumns];
  for (std::size_t c = 0; c < kColumns; ++c) {
    columns[c].assign(kPoints, 0.0);
    places[c] = columns[c].data();
  }
  ASSERT_EQ(read_record_column_block(kUnit, 0, kPoints, places, static_cast<int>(kColumns),
                                     kErrorsReturned, kEndReturned),
            kSuccess);
  for (std::size_t p = 0; p < kPoints; ++p) {
    for (std::size_t c = 0; c < kColumns; ++c)
      ASSERT_EQ(columns[c][p], static_cast<double>(p * kColumns + c) + 0.5) << p << " " << c;
  }
  // More columns than a read takes are refused with a status.
  double* too_many[kMostRecordColumns + 1];
  for (double*& place : too_many) place = columns[0].data();
  EXPECT_EQ(read_record_column_block(kUnit, 0, 1, too_many, kMostRecordColumns + 1, kErrorsReturned,
                                     kEndReturned),
            kBadVariableType);
  EXPECT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
}

// A system error's number, back from its status; none for the library's own.
TEST(WholeFilesTest, SystemErrorNumbersComeBackFromTheirStatus) {
  for (int number : {1, EIO, ENOENT, 99, 100, 133, 4000})
    EXPECT_EQ(system_error_number(system_error_status(number)), number) << number;
  EXPECT_EQ(system_error_number(system_error_status(0)), EIO);
  for (const IoStatus status : std::initializer_list<IoStatus>{kSuccess, kEndOfFile, kErrorInFormat,
                                                               kFileCutShort, kNoFreeUnit})
    EXPECT_EQ(system_error_number(status), -1) << status;
}

}  // namespace
