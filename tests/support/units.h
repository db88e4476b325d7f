// Opening a fieldio unit on a named file from a test, with error handling,
// as the programs open theirs, and the fixtures of tests on one unit.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fieldio/units.h"
#include "run_state.h"
#include "support/files.h"
#include "unit_table.h"

namespace test_support {

// The end of a file handled as the errors are: both returned, or both fatal.
inline constexpr fieldio::EndHandling end_handling_for(fieldio::ErrorHandling handling) {
  return handling == fieldio::kErrorsReturned ? fieldio::kEndReturned : fieldio::kEndFatal;
}

inline fieldio::IoStatus open_named_unit(int unit, const std::string& name, const char* status,
                                         const char* form = nullptr) {
  return fieldio::open_unit(unit, name, status, form, fieldio::kErrorsReturned);
}

// Opens the unit as the programs open the files they write: made or reused.
inline fieldio::IoStatus open_output_unit(int unit, const std::string& name,
                                          const char* form = nullptr) {
  return open_named_unit(unit, name, "unknown", form);
}

// A test that writes through a text unit opened on a fresh file and then
// looks at the file's bytes.
class WrittenTextUnit : public testing::Test {
 public:
  static constexpr int kUnit = 60;

 protected:
  void SetUp() override { ASSERT_EQ(open_output_unit(kUnit, path_), fieldio::kSuccess); }
  void TearDown() override { (void)fieldio::close_unit(kUnit, fieldio::kErrorsReturned); }
  // Closes the unit, as the programs do, and returns what reached the file.
  std::string written() {
    EXPECT_EQ(fieldio::close_unit(kUnit, fieldio::kErrorsReturned), fieldio::kSuccess);
    return read_file(path_);
  }

  TempDir dir_;
  std::string path_ = dir_.file("out.txt");
};

// A test that reads a text file through unit 50, closed after the test.
class TextFileUnit : public testing::Test {
 public:
  static constexpr int kUnit = 50;

 protected:
  void TearDown() override { (void)fieldio::close_unit(kUnit, fieldio::kErrorsReturned); }

  // Opens the unit on a file of these bytes.
  fieldio::IoStatus open_text(const std::string& bytes, const char* form = nullptr) {
    write_file(path(), bytes);
    return open_named_unit(kUnit, path(), "old", form);
  }
  // Puts a stream that fails every read (not at its end) in the open unit's place.
  void make_reads_fail() {
    fieldio::internal::UnitState& slot = fieldio::internal::unit_table[kUnit];
    std::fclose(slot.stream);
    slot.stream = std::fopen(path().c_str(), "a");
    ASSERT_NE(slot.stream, nullptr);
  }

  std::string path() const { return dir_.file("input.txt"); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// A test on a record file through one unit, which it leaves with no
// statement in progress.
class RecordFileUnit : public testing::Test {
 protected:
  RecordFileUnit(int unit, const std::string& name) : path(dir.file(name)), unit_(unit) {}
  void TearDown() override {
    (void)fieldio::close_unit(unit_, fieldio::kErrorsReturned);
    ASSERT_FALSE(fieldio::internal::run_state.io_in_progress);
  }
  fieldio::IoStatus open_record_unit() { return open_output_unit(unit_, path, "unformatted"); }
  // Opens the unit on a file of these bytes.
  void open_with(const std::string& bytes) {
    write_file(path, bytes);
    ASSERT_EQ(open_record_unit(), fieldio::kSuccess);
  }

  TempDir dir;
  std::string path;

 private:
  int unit_;
};

}  // namespace test_support
