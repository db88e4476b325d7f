/*
 * Encodes values as byte strings by shifting, then joins them into whole file images in memory.
 * The value encoders feed the record framer, and the file builders concatenate framed records, a
 * header first and one data record after it. Reading a b-field image back relies on that header's
 * fixed size to find the data record's length and its pairs of reals.
 */
#include "support/record_files.h"

#include <cstring>

namespace test_support {

std::string le_int32(std::int32_t value) {
  // Conversion to unsigned is modulo 2^32, so a negative value gives its two's complement bytes:
  // -2 becomes FE FF FF FF.
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

std::string le_double(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string bytes(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

std::string record(const std::string& data) {
  // The marker counts the data bytes alone, not the markers, so empty data still makes an 8-byte
  // record of two zero markers.
  std::string marker = le_int32(static_cast<std::int32_t>(data.size()));
  return marker + data + marker;
}

std::string hex_bytes(const std::string& hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    // A skipped character leaves a pending high digit in place, so "1 8" still gives 0x18; an
    // unpaired last digit is dropped.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

const std::string& example_bfield_header_record() {
  static const std::string bytes = hex_bytes(
      "18 00 00 00, 66 66 66 66 66 66 0A 40, 0A 00 00 00, 14 00 00 00,"
      "33 33 33 33 33 33 F3 BF, 18 00 00 00");
  return bytes;
}

std::string bfield_header_record(double period, std::int32_t nper, std::int32_t npts, double bmin) {
  // The data is 8 + 4 + 4 + 8 = 24 bytes, 32 with its markers: the offset bfield_points_of counts
  // on.
  return record(le_double(period) + le_int32(nper) + le_int32(npts) + le_double(bmin));
}

std::string bfield_file(double period, std::int32_t nper, std::int32_t npts, double bmin,
                        const std::vector<BFieldPoint>& points) {
  std::string data;
  for (const BFieldPoint& point : points) data += le_double(point.ampl) + le_double(point.phserr);
  return bfield_header_record(period, nper, npts, bmin) + record(data);
}

std::string bfield_file(double period, std::int32_t nper, std::int32_t npts,
                        const std::vector<BFieldPoint>& points) {
  return bfield_file(period, nper, npts, smallest_ampl(points), points);
}

std::string trajectory_file(double period, std::int32_t nper, std::int32_t npts,
                            double lorentz_factor, double undulator_k,
                            const std::vector<TrajectoryPoint>& points) {
  std::string data;
  for (const TrajectoryPoint& p : points) {
    data += le_double(p.ct) + le_double(p.x) + le_double(p.betax) + le_double(p.betaz);
  }
  return record(le_double(period) + le_int32(nper) + le_int32(npts) + le_double(lorentz_factor) +
                le_double(undulator_k)) +
         record(data);
}

namespace {

double le_double_at(const std::string& bytes, std::size_t at) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    // The step through unsigned char matters: where char is signed, a byte of 0x80 or more would
    // sign-extend and set all the higher bits.
    bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::vector<BFieldPoint> bfield_points_of(const std::string& file) {
  constexpr std::size_t kDataStart = 32 + 4;  // the header record, the data record's marker
  std::vector<BFieldPoint> points;
  if (file.size() < kDataStart) return points;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[32 + i])) << (8 * i);
  }
  if (file.size() < kDataStart + length) return points;
  // A tail shorter than one 16-byte point is left out: with length 40, points start at 36 and 52,
  // and 68 + 16 passes the end at 76.
  for (std::size_t at = kDataStart; at + 16 <= kDataStart + length; at += 16) {
    points.push_back({le_double_at(file, at), le_double_at(file, at + 8)});
  }
  return points;
}

double smallest_ampl(const std::vector<BFieldPoint>& points) {
  double bmin = 1.0e30;
  for (const BFieldPoint& point : points) {
    // A NaN compares false here, so it never becomes the minimum.
    if (point.ampl < bmin) bmin = point.ampl;
  }
  return bmin;
}

}  // namespace test_support
