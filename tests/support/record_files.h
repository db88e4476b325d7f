// Record files as the tests build them, byte by byte and apart from the
// library: little-endian values, records framed by their length markers, and
// the b-field and trajectory files the programs read and write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Little-endian bytes of values, as record files hold them.
std::string le_int32(std::int32_t value);
std::string le_double(double value);
// A record: its length marker, the data, the marker again.
std::string record(const std::string& data);
// Bytes from hexadecimal text; blanks and commas are passed over.
std::string hex_bytes(const std::string& hex);

// The header record of a b-field file of period 3.3, 10 periods of 20
// points and smallest field -1.2, spelled out in hexadecimal apart from the
// builders below.
const std::string& example_bfield_header_record();

struct BFieldPoint {
  double ampl;    // B(z), tesla
  double phserr;  // phi(z), radians
};

struct TrajectoryPoint {
  double ct, x, betax, betaz;
};

std::string bfield_header_record(double period, std::int32_t nper, std::int32_t npts, double bmin);
// The header record, then a data record of the points' ampl and phserr in turn.
std::string bfield_file(double period, std::int32_t nper, std::int32_t npts, double bmin,
                        const std::vector<BFieldPoint>& points);
// The same with the bmin col2rec writes: smallest_ampl(points).
std::string bfield_file(double period, std::int32_t nper, std::int32_t npts,
                        const std::vector<BFieldPoint>& points);
// The header record holds two more reals after the counts.
std::string trajectory_file(double period, std::int32_t nper, std::int32_t npts,
                            double lorentz_factor, double undulator_k,
                            const std::vector<TrajectoryPoint>& points);

// The points of a b-field file's data record (which starts at byte 32, after
// the header record), read byte by byte; none when the file is shorter.
std::vector<BFieldPoint> bfield_points_of(const std::string& file);

// The smallest ampl of the points, or 1.0e30 when none is smaller: the bmin
// that col2rec writes.
double smallest_ampl(const std::vector<BFieldPoint>& points);

}  // namespace test_support
