// Arbitrary bytes as a field tool's file, read line by line by col2rec's
// reader of a format (srw, sdds, fieldmap). The first byte chooses the format and the component;
// the rest is the file, split at line feeds. Whatever the bytes, a reader
// either takes the line or tells what it expected, and keeps its samples'
// columns of one length, each value finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "col2rec/format_readers.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void check_samples(const col2rec::FormatSamples& samples) {
  const std::size_t count = samples.z.size();
  check(samples.field.size() == count && samples.file_z.size() == count &&
            samples.lines.size() == count,
        "the samples' columns differ in length");
  for (std::size_t i = 0; i < count; ++i)
    check(std::isfinite(samples.file_z[i]), "a sample's z is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  col2rec::FormatReading reading;
  // The formats read line by line: all but the one the rows' reader reads.
  const std::size_t formats = std::size(converter::kFieldFormats) - 1;
  std::size_t format = data[0] % formats;
  if (converter::kFieldFormats[format].format == col2rec::kRowsFormat) format = formats;
  reading.choice.format = converter::kFieldFormats[format].format;
  reading.choice.component = (data[0] / formats) % std::size(converter::kFieldComponents);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string fault;
  std::int64_t line_number = 0;
  bool followed = true;
  while (!text.empty() && followed) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    followed = col2rec::read_format_line(reading, ++line_number, line, fault);
    check(followed || !fault.empty(), "a line refused without a word");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (followed) {
    fault.clear();
    check(col2rec::end_format(reading, fault) || !fault.empty(), "an end refused without a word");
  }
  check_samples(reading.samples);
  return 0;
}
