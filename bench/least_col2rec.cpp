// The least work of a col2rec conversion, the yardstick of bench/run: one
// read of the whole text file, the comment lines passed over, three
// std::from_chars per row, bmin, one write of both records:
//   least_col2rec INPUT OUTPUT PERIOD NPER NPTS
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void put(std::vector<char>& out, const void* bytes, std::size_t count) {
  const char* first = static_cast<const char*>(bytes);
  out.insert(out.end(), first, first + count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: least_col2rec INPUT OUTPUT PERIOD NPER NPTS\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::vector<char> text;
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    text.insert(text.end(), chunk, chunk + got);
  std::fclose(in);
  const double period = std::strtod(argv[3], nullptr);
  const auto nper = static_cast<std::int32_t>(std::strtol(argv[4], nullptr, 10));
  const auto npts = static_cast<std::int32_t>(std::strtol(argv[5], nullptr, 10));
  const std::int64_t points = static_cast<std::int64_t>(nper) * npts + 1;

  const char* p = text.data();
  const char* end = p + text.size();
  // Comment lines: a '#' in the first five characters.
  for (;;) {
    const char* line_end =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const std::size_t head = static_cast<std::size_t>((line_end != nullptr ? line_end : end) - p);
    if (std::memchr(p, '#', head < 5 ? head : 5) == nullptr || line_end == nullptr) break;
    p = line_end + 1;
  }
  std::vector<double> data;
  data.reserve(2 * static_cast<std::size_t>(points));
  double bmin = 1.0e30;
  for (std::int64_t i = 0; i < points; ++i) {
    double row[3];
    for (double& value : row) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == ',')) ++p;
      p = std::from_chars(p, end, value).ptr;
      value += 0.0;  // -0 reads as zero
    }
    if (row[1] < bmin) bmin = row[1];
    data.push_back(row[1]);
    data.push_back(row[2]);
  }
  std::vector<char> out;
  const std::int32_t header_length = 24;
  const auto data_length = static_cast<std::int32_t>(data.size() * sizeof(double));
  put(out, &header_length, 4);
  put(out, &period, 8);
  put(out, &nper, 4);
  put(out, &npts, 4);
  put(out, &bmin, 8);
  put(out, &header_length, 4);
  put(out, &data_length, 4);
  put(out, data.data(), data.size() * sizeof(double));
  put(out, &data_length, 4);
  std::FILE* result = std::fopen(argv[2], "wb");
  if (result == nullptr || std::fwrite(out.data(), 1, out.size(), result) != out.size()) return 1;
  return std::fclose(result) == 0 ? 0 : 1;
}
