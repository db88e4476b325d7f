// col2rec's points and the b-field record file it writes of them: the
// usable point counts, the smallest field of the header, the two records.
#include "bfield_points.h"

#include <limits>

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

constexpr double kNoSmallestField = 1.0e30;
constexpr std::int64_t kLeastPointCount = std::numeric_limits<std::int32_t>::min();

}  // namespace

bool usable_point_count(std::int32_t nper, std::int32_t npts) {
  const std::int64_t count = fieldio::field_point_count(nper, npts);
  return count >= kLeastPointCount && count <= fieldio::max_bfield_points();
}

double smallest_field(const std::vector<double>& ampl) {
  double bmin = kNoSmallestField;
  for (double value : ampl) {
    if (value < bmin) bmin = value;
  }
  return bmin;
}

void write_bfield_file(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldPoints& points) {
  fieldio::BFieldHeader header;
  header.period = counts.period;
  header.nper = counts.nper;
  header.npts = counts.npts;
  header.bmin = smallest_field(points.ampl);
  (void)fieldio::write_bfield_header(unit, header, fieldio::kErrorsFatal);
  (void)fieldio::write_bfield_data(unit, static_cast<std::int64_t>(points.ampl.size()),
                                   points.ampl.data(), points.phserr.data(), fieldio::kErrorsFatal);
}
