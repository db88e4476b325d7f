// The b-field and trajectory files: their bytes on disk, and what each item
// list takes from either kind of file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fieldio/field_files.h"
#include "fieldio/records.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "run_state.h"
#include "support/files.h"
#include "support/record_files.h"
#include "support/units.h"
#include "unit_table.h"

namespace {

using namespace fieldio;
using namespace fieldio::internal;
using namespace test_support;

// The number that stands for the open file in the read, write, rewind and close calls below. The
// fixture hands the same number to its base class, so the file opened there is the one those calls
// reach.
constexpr int kUnit = 50;

class FieldFileTest : public RecordFileUnit {
 protected:
  FieldFileTest() : RecordFileUnit(kUnit, "field") {}
};

// The count is nper * npts + 1, so {10, 20} gives 201, and a zero factor still leaves the closing
// point. Negative factors are not clamped: {-1, 3} gives -2.
TEST(FieldPointCountTest, PeriodsTimesPointsPlusTheClosingPoint) {
  struct Row {
    std::int32_t nper, npts;
    std::int64_t count;
  };
  // The last two rows hold the extreme 32-bit products, near 2^62 in size, which come out right
  // only if the multiplication is done in 64 bits. The lowest value is spelled -2147483647 - 1
  // because 2147483648 does not fit a 32-bit int.
  const Row rows[] = {
      {10, 20, 201},
      {0, 20, 1},
      {1, 0, 1},
      {-1, 3, -2},
      {2147483647, 2147483647, 4611686014132420610},
      {-2147483647 - 1, 2147483647, -4611686016279904255},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(field_point_count(row.nper, row.npts), row.count) << row.nper << " " << row.npts;
  }
}

TEST_F(FieldFileTest, BFieldFileOnDiskAndReadBackAsRec2colDoes) {
  const int points = 201;
  std::vector<double> ampl, phserr;
  // Neither array repeats a value, so a shifted or swapped item shows up in the comparisons. The
  // lowest ampl, at i = 0, is -1.2, the bmin written in the header.
  for (int i = 0; i < points; ++i) {
    ampl.push_back(0.25 * i - 1.2);
    phserr.push_back(1.0 / (i + 1));
  }
  ASSERT_EQ(open_record_unit(), kSuccess);
  ASSERT_EQ(write_bfield_header(kUnit, {3.3, 10, 20, -1.2}, kErrorsReturned), kSuccess);
  ASSERT_EQ(write_bfield_data(kUnit, points, ampl.data(), phserr.data(), kErrorsReturned),
            kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);

  std::string data;
  // The data record alternates the two arrays point by point, ampl[0], phserr[0], ampl[1] and so
  // on, although the writer takes them as separate arrays.
  for (std::size_t i = 0; i < ampl.size(); ++i) data += le_double(ampl[i]) + le_double(phserr[i]);
  const std::string bytes = read_file(path);
  // Each record carries its payload length in 4 bytes before and after it. The header takes 4 + 24
  // + 4 = 32 bytes and the data 4 + 201 * 16 + 4 = 3224, together 3256. This has to be an ASSERT,
  // since the substr offsets below rely on the size.
  ASSERT_EQ(bytes.size(), 3256u);
  EXPECT_EQ(bytes.substr(0, 32), example_bfield_header_record());
  // 3216 payload bytes are 0x0C90, stored low byte first; the same mark closes the record at
  // offset 3252.
  EXPECT_EQ(bytes.substr(32, 4), hex_bytes("90 0C 00 00"));
  EXPECT_EQ(bytes.substr(3252, 4), hex_bytes("90 0C 00 00"));
  EXPECT_EQ(bytes.substr(36, 3216), data);

  ASSERT_EQ(open_record_unit(), kSuccess);
  FieldHeaderCounts counts;
  ASSERT_EQ(read_field_header_counts(kUnit, counts, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_EQ(counts.period, 3.3);
  EXPECT_EQ(counts.nper, 10);
  EXPECT_EQ(counts.npts, 20);
  // Reading the counts used up the header record, so the unit must go back to the start before the
  // full header can be read.
  ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
  BFieldHeader header;
  ASSERT_EQ(read_bfield_header(kUnit, header, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_EQ(header.bmin, -1.2);
  std::vector<double> ampl_read(points), phserr_read(points);
  ASSERT_EQ(read_bfield_data(kUnit, points, ampl_read.data(), phserr_read.data(), kErrorsReturned,
                             kEndReturned),
            kSuccess);
  EXPECT_EQ(ampl_read, ampl);
  EXPECT_EQ(phserr_read, phserr);
}

TEST_F(FieldFileTest, BFieldFileWithoutPointsHasAnEmptyDataRecord) {
  ASSERT_EQ(open_record_unit(), kSuccess);
  ASSERT_EQ(write_bfield_header(kUnit, {3.3, 0, 20, 1.0e30}, kErrorsReturned), kSuccess);
  // With a count of zero no array element is needed, so null pointers are passed. The record is
  // still written: two zero length marks with nothing between them, the 8 zero bytes expected
  // below.
  ASSERT_EQ(write_bfield_data(kUnit, 0, nullptr, nullptr, kErrorsReturned), kSuccess);
  ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  EXPECT_EQ(read_file(path),
            record(le_double(3.3) + le_int32(0) + le_int32(20) + le_double(1.0e30)) +
                std::string(8, '\0'));
}

// The trajectory header list needs 32 bytes and the b-field header holds 24. The first four items
// fit, so bmin, -1.2, lands in lorentz_factor before the fifth item fails.
TEST_F(FieldFileTest, BFieldFileReadWithTheTrajectoryListsFailsAtTheFifthItem) {
  open_with(example_bfield_header_record() + record(std::string(16, '\0')));
  TrajectoryHeader header;
  // A marker value: it must survive the failed read, which shows that the missing item is left
  // unassigned while the earlier ones are stored.
  header.undulator_k = 99.0;
  EXPECT_EQ(read_trajectory_header(kUnit, header, kErrorsReturned, kEndReturned), kOffEndOfRecord);
  EXPECT_EQ(header.npts, 20);
  EXPECT_EQ(header.lorentz_factor, -1.2);
  EXPECT_EQ(header.undulator_k, 99.0);
  // Both records in the file, 24 and 16 bytes long, are too short for the 32-byte list, so this
  // read runs off the end whichever of them it starts at.
  EXPECT_EXIT((void)read_trajectory_header(kUnit, header, kErrorsFatal, kEndFatal),
              testing::KilledBySignal(SIGABRT), "^do_us: off end of record\n");
}

TEST_F(FieldFileTest, TrajectoryFileReadWithTheBFieldListsTakesItsFrontBytes) {
  // Point i holds ct = i, x = 10 i, betax = 100 i, betaz = 1000 i.
  const int points = 4;
  std::string data;
  for (int i = 1; i <= points; ++i) {
    data += le_double(i) + le_double(10.0 * i) + le_double(100.0 * i) + le_double(1000.0 * i);
  }
  open_with(record(le_double(2.0) + le_int32(1) + le_int32(3) + le_double(0.75) + le_double(-5.0)) +
            record(data));
  BFieldHeader header;
  // The list takes 24 of the header's 32 bytes. The remaining 8 are skipped, so the next read
  // starts at the data record and not at -5.0.
  ASSERT_EQ(read_bfield_header(kUnit, header, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_EQ(header.period, 2.0);
  EXPECT_EQ(header.nper, 1);
  EXPECT_EQ(header.npts, 3);
  EXPECT_EQ(header.bmin, 0.75);
  std::vector<double> ampl(points), phserr(points);
  ASSERT_EQ(
      read_bfield_data(kUnit, points, ampl.data(), phserr.data(), kErrorsReturned, kEndReturned),
      kSuccess);
  // Values are taken two at a time from 1, 10, 100, 1000, 2, 20, 200, 2000, so each trajectory
  // point fills two b-field points. Four b-field points use up only the first two trajectory
  // points.
  EXPECT_EQ(ampl, (std::vector<double>{1, 100, 2, 200}));
  EXPECT_EQ(phserr, (std::vector<double>{10, 1000, 20, 2000}));
}

TEST_F(FieldFileTest, TrajectoryFileReadWithItsOwnLists) {
  // A header longer than five items is accepted; so is a longer data record.
  open_with(record(le_double(2.0) + le_int32(1) + le_int32(1) + le_double(0.75) + le_double(-5.0) +
                   le_double(123.0)) +
            record(le_double(1) + le_double(2) + le_double(3) + le_double(4) + le_double(5) +
                   le_double(6) + le_double(7) + le_double(8) + le_double(9)));
  TrajectoryHeader header;
  ASSERT_EQ(read_trajectory_header(kUnit, header, kErrorsReturned, kEndReturned), kSuccess);
  EXPECT_EQ(header.lorentz_factor, 0.75);
  EXPECT_EQ(header.undulator_k, -5.0);
  double ct[2], x[2], betax[2], betaz[2];
  ASSERT_EQ(read_trajectory_data(kUnit, 2, ct, x, betax, betaz, kErrorsReturned, kEndReturned),
            kSuccess);
  // Each point takes four values in the order ct, x, betax, betaz, so point 1 is 5, 6, 7, 8 and
  // the ninth value is left unread.
  EXPECT_EQ(ct[1], 5);
  EXPECT_EQ(x[1], 6);
  EXPECT_EQ(betax[0], 3);
  EXPECT_EQ(betaz[1], 8);
}

TEST_F(FieldFileTest, DataRecordShorterThanTheHeaderPromises) {
  open_with(example_bfield_header_record() + record(le_double(1) + le_double(2) + le_double(3)));
  BFieldHeader header;
  ASSERT_EQ(read_bfield_header(kUnit, header, kErrorsReturned, kEndReturned), kSuccess);
  // Two points need four values and the record has three. The read stores 1, 2 and 3, then fails
  // on phserr[1], whose -7 must remain.
  double ampl[2] = {0, 0}, phserr[2] = {0, -7};
  EXPECT_EQ(read_bfield_data(kUnit, 2, ampl, phserr, kErrorsReturned, kEndReturned),
            kOffEndOfRecord);
  EXPECT_EQ(ampl[1], 3);
  EXPECT_EQ(phserr[1], -7);
}

// Points whose ampl and phserr tell their index.
std::vector<BFieldPoint> numbered_points(int count) {
  std::vector<BFieldPoint> points;
  for (int i = 0; i < count; ++i) points.push_back({0.5 * i - 1.0, 1.0 / (i + 1)});
  return points;
}

TEST_F(FieldFileTest, DataRecordReadInBlocksGivesTheWholeReadsPoints) {
  struct Row {
    int points, block;
  };
  // Blocks that divide the points, that do not, of a single point, of all.
  const Row rows[] = {{12, 4}, {12, 5}, {12, 1}, {12, 12}, {1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.points) + " points, blocks of " + std::to_string(row.block));
    // The header's 1 and 1 would mean 2 points, whatever the row holds. The reads go by the count
    // passed in, not by the header.
    open_with(bfield_file(3.3, 1, 1, -1.0, numbered_points(row.points)));
    FieldHeaderCounts counts;
    // Called to move the unit past the header; the counts themselves are not used.
    ASSERT_EQ(read_field_header_counts(kUnit, counts, kErrorsReturned, kEndReturned), kSuccess);
    const auto size = static_cast<std::size_t>(row.points);
    std::vector<double> ampl(size), phserr(size);
    for (int first = 0; first < row.points; first += row.block) {
      // first is an index into the whole record, not an offset from the previous block. The min
      // shortens the last block: 12 points in blocks of 5 are read as 5, 5 and 2.
      ASSERT_EQ(read_bfield_data_block(kUnit, first, std::min(row.block, row.points - first),
                                       ampl.data() + first, phserr.data() + first, kErrorsReturned,
                                       kEndReturned),
                kSuccess);
    }
    // The unit is back at the data record's start: the whole read follows.
    std::vector<double> whole_ampl(size), whole_phserr(size);
    ASSERT_EQ(read_bfield_data(kUnit, row.points, whole_ampl.data(), whole_phserr.data(),
                               kErrorsReturned, kEndReturned),
              kSuccess);
    EXPECT_EQ(ampl, whole_ampl);
    EXPECT_EQ(phserr, whole_phserr);
    // Checks against the known value, 4.5 for 12 points, because the two reads could agree with
    // each other and both be wrong.
    EXPECT_EQ(ampl.back(), 0.5 * (row.points - 1) - 1.0);
    ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  }
}

TEST_F(FieldFileTest, BlockBeyondTheDataRecordIsRefusedAsAShortRecordIs) {
  struct Row {
    std::int64_t first, count;
    double first_ampl;  // what the block's first place holds after the read
  };
  // A record of 4 points; a block that reaches past it has the points it holds read.
  const Row rows[] = {{3, 2, 0.5}, {4, 1, -7.0}, {1000, 1, -7.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " + " + std::to_string(row.count));
    open_with(bfield_file(3.3, 1, 3, -1.0, numbered_points(4)));
    FieldHeaderCounts counts;
    ASSERT_EQ(read_field_header_counts(kUnit, counts, kErrorsReturned, kEndReturned), kSuccess);
    double ampl[2] = {-7.0, -7.0}, phserr[2] = {-7.0, -7.0};
    EXPECT_EQ(read_bfield_data_block(kUnit, row.first, row.count, ampl, phserr, kErrorsReturned,
                                     kEndReturned),
              kOffEndOfRecord);
    EXPECT_EQ(ampl[0], row.first_ampl);
    EXPECT_EQ(ampl[1], -7.0);
    // Puts the unit back at the data record, so the fatal variant meets the same block from the
    // same position.
    ASSERT_EQ(rewind_unit(kUnit, kErrorsReturned), kSuccess);
    ASSERT_EQ(read_field_header_counts(kUnit, counts, kErrorsReturned, kEndReturned), kSuccess);
    EXPECT_EXIT((void)read_bfield_data_block(kUnit, row.first, row.count, ampl, phserr,
                                             kErrorsFatal, kEndFatal),
                testing::KilledBySignal(SIGABRT), "^do_us: off end of record\n");
    ASSERT_EQ(close_unit(kUnit, kErrorsReturned), kSuccess);
  }
  // No data record: the end of the file, as for the whole read.
  open_with(example_bfield_header_record());
  FieldHeaderCounts counts;
  ASSERT_EQ(read_field_header_counts(kUnit, counts, kErrorsReturned, kEndReturned), kSuccess);
  double ampl = 0, phserr = 0;
  // With no record to be too short, the result is kEndOfFile and not kOffEndOfRecord.
  EXPECT_EQ(read_bfield_data_block(kUnit, 0, 1, &ampl, &phserr, kErrorsReturned, kEndReturned),
            kEndOfFile);
}

TEST_F(FieldFileTest, TrajectoryDataReadInBlocks) {
  std::vector<TrajectoryPoint> points;
  for (int i = 0; i < 5; ++i) points.push_back({1.0 * i, 10.0 * i, 100.0 * i, 1000.0 * i});
  open_with(trajectory_file(3.3, 1, 4, 97.8, 2.6, points));
  TrajectoryHeader header;
  ASSERT_EQ(read_trajectory_header(kUnit, header, kErrorsReturned, kEndReturned), kSuccess);
  double ct[2], x[2], betax[2], betaz[2];
  ASSERT_EQ(
      read_trajectory_data_block(kUnit, 3, 2, ct, x, betax, betaz, kErrorsReturned, kEndReturned),
      kSuccess);
  EXPECT_EQ(ct[0], 3);
  EXPECT_EQ(x[1], 40);
  EXPECT_EQ(betax[0], 300);
  EXPECT_EQ(betaz[1], 4000);
  ASSERT_EQ(
      read_trajectory_data_block(kUnit, 0, 1, ct, x, betax, betaz, kErrorsReturned, kEndReturned),
      kSuccess);
  EXPECT_EQ(betaz[0], 0);
}

TEST_F(FieldFileTest, MissingDataRecordIsEndOfFile) {
  open_with(example_bfield_header_record());
  BFieldHeader header;
  ASSERT_EQ(read_bfield_header(kUnit, header, kErrorsReturned, kEndReturned), kSuccess);
  double ampl = 0, phserr = 0;
  EXPECT_EQ(read_bfield_data(kUnit, 1, &ampl, &phserr, kErrorsReturned, kEndReturned), kEndOfFile);
  // End of file has its own argument: kEndFatal aborts here even though errors are set to be
  // returned.
  EXPECT_EXIT((void)read_bfield_data(kUnit, 1, &ampl, &phserr, kErrorsReturned, kEndFatal),
              testing::KilledBySignal(SIGABRT), "^start: end of file\n");
}

}  // namespace
