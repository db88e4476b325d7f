// col2rec's points and the b-field record file it writes of them: the
// usable point counts, the two records with the header's smallest field.
#include "bfield_points.h"

#include <limits>

namespace col2rec {

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

constexpr std::int64_t kLeastPointCount = std::numeric_limits<std::int32_t>::min();

}  // namespace

bool usable_point_count(std::int32_t nper, std::int32_t npts) {
  const std::int64_t count = fieldio::field_point_count(nper, npts);
  return count >= kLeastPointCount && count <= fieldio::max_bfield_points();
}

void write_bfield_file(int unit, const fieldio::FieldHeaderCounts& counts,
                       const BFieldPoints& points) {
  fieldio::BFieldHeader header;
  header.period = counts.period;
  header.nper = counts.nper;
  header.npts = counts.npts;
  header.bmin = fieldio::smallest_ampl(points.ampl);
  (void)fieldio::write_bfield_header(unit, header, fieldio::kErrorsFatal);
  (void)fieldio::write_bfield_data(unit, static_cast<std::int64_t>(points.ampl.size()),
                                   points.ampl.data(), points.phserr.data(), fieldio::kErrorsFatal);
}

void begin_bfield_writer(BFieldWriter& writer, int unit, const fieldio::FieldHeaderCounts& counts) {
  writer.bmin = fieldio::kNoSmallestAmpl;
  writer.held = 0;
  (void)fieldio::begin_bfield_pieces(unit, counts, writer.file, fieldio::kErrorsFatal);
}

void begin_bfield_stream_writer(BFieldWriter& writer, int unit,
                                const fieldio::FieldHeaderCounts& counts, double bmin) {
  writer.bmin = fieldio::kNoSmallestAmpl;
  writer.held = 0;
  fieldio::BFieldHeader header;
  header.period = counts.period;
  header.nper = counts.nper;
  header.npts = counts.npts;
  header.bmin = bmin;
  (void)fieldio::begin_bfield_stream(unit, header,
                                     fieldio::field_point_count(counts.nper, counts.npts),
                                     writer.file, fieldio::kErrorsFatal);
}

namespace {

void write_run(BFieldWriter& writer) {
  (void)fieldio::put_bfield_points(writer.file, writer.held, writer.ampl, writer.phserr,
                                   fieldio::kErrorsFatal);
  writer.held = 0;
}

}  // namespace

void add_bfield_point(BFieldWriter& writer, double ampl, double phserr) {
  writer.ampl[writer.held] = ampl;
  writer.phserr[writer.held] = phserr;
  writer.bmin = fieldio::smaller_ampl(writer.bmin, ampl);
  if (++writer.held == kPointRun) write_run(writer);
}

void end_bfield_writer(BFieldWriter& writer) {
  if (writer.held > 0) write_run(writer);
  (void)fieldio::end_bfield_pieces(writer.file, writer.bmin, fieldio::kErrorsFatal);
}

}  // namespace col2rec
