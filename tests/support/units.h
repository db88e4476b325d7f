// Opening a fieldio unit on a named file from a test, with error handling,
// as the programs open theirs.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "fieldio/units.h"
#include "support/files.h"

namespace test_support {

inline fieldio::IoStatus open_named_unit(int unit, const std::string& name, const char* status,
                                         const char* form = nullptr) {
  fieldio::OpenRequest request;
  request.unit = unit;
  request.name_field = name.data();
  request.name_length = static_cast<int>(name.size());
  request.status = status;
  request.form = form;
  request.error_handling = fieldio::kErrorsReturned;
  return fieldio::open_unit(request);
}

// A test that writes through a text unit opened on a fresh file and then
// looks at the file's bytes.
class WrittenTextUnit : public testing::Test {
 public:
  static constexpr int kUnit = 60;

 protected:
  void SetUp() override { ASSERT_EQ(open_named_unit(kUnit, path_, "unknown"), fieldio::kSuccess); }
  void TearDown() override { fieldio::close_unit(kUnit, fieldio::kErrorsReturned); }
  // Closes the unit, as the programs do, and returns what reached the file.
  std::string written() {
    EXPECT_EQ(fieldio::close_unit(kUnit, fieldio::kErrorsReturned), fieldio::kSuccess);
    return read_file(path_);
  }

  TempDir dir_;
  std::string path_ = dir_.file("out.txt");
};

}  // namespace test_support
