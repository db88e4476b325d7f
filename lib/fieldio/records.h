// Sequential record files and the two field file layouts stored in them.
#pragma once

#include <cstdint>

#include "fieldio/run_frame.h"

namespace fieldio {

// One record statement: a begin, one item call per item, the end.
// Items are counted runs of 4- or 8-byte values, stored little-endian.
IoStatus begin_record_write(int unit, bool error_handling);
IoStatus put_record_item(int count, const void* address, int item_size);
IoStatus end_record_write();

IoStatus begin_record_read(int unit, bool error_handling, bool end_handling);
IoStatus get_record_item(int count, void* address, int item_size);
IoStatus end_record_read();

IoStatus rewind_unit(int unit, bool error_handling);

// Field files: a header record, then a data record of nper * npts + 1 points.

struct FieldHeaderCounts {  // the first three items of either header record
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
};

struct BFieldHeader {
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
  double bmin = 0.0;
};

struct TrajectoryHeader {
  double period = 0.0;
  std::int32_t nper = 0;
  std::int32_t npts = 0;
  double fourth = 0.0;  // not interpreted
  double fifth = 0.0;   // not interpreted
};

// nper * npts + 1, without overflow.
std::int64_t field_point_count(std::int32_t nper, std::int32_t npts);

// Each reads or writes one whole record statement. Reads take items from the
// front of the record and pass over the rest; `count` points are transferred
// (none when count <= 0).
IoStatus read_field_header_counts(int unit, FieldHeaderCounts& counts,
                                  bool error_handling, bool end_handling);
IoStatus read_bfield_header(int unit, BFieldHeader& header,
                            bool error_handling, bool end_handling);
IoStatus read_bfield_data(int unit, std::int64_t count, double* ampl, double* phserr,
                          bool error_handling, bool end_handling);
IoStatus read_trajectory_header(int unit, TrajectoryHeader& header,
                                bool error_handling, bool end_handling);
IoStatus read_trajectory_data(int unit, std::int64_t count, double* ct, double* x,
                              double* betax, double* betaz,
                              bool error_handling, bool end_handling);
IoStatus write_bfield_header(int unit, const BFieldHeader& header, bool error_handling);
IoStatus write_bfield_data(int unit, std::int64_t count, const double* ampl,
                           const double* phserr, bool error_handling);

}  // namespace fieldio
