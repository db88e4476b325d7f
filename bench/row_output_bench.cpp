// Rows of a b-field text file: one blank and four exponent fields of width 15
// with 5 digits, written by the layout row write, beside the same rows made with
// snprintf. Both write to /dev/null; the time is per row. Before it is timed,
// the layout write's text of all rows is checked against snprintf's.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_rows.h"
#include "bench_units.h"
#include "fieldio/text_output.h"
#include "fieldio/units.h"
#include "rec2col/row_layouts.h"

// The statuses dropped here, (void), are of fatal error handling: a failure
// ends the run, so the status that comes back is 0.
namespace {

using rec2col::kBFieldRow;

constexpr int kUnit = 60;
constexpr int kPoints = 5000;

struct Row {
  double z, ampl, phserr, total;
};

// Values shaped like a b-field file's: a sine amplitude, small phase errors.
std::vector<Row> make_rows() {
  std::vector<Row> rows(kPoints);
  const double step = 3.3 / 20;
  for (int i = 0; i < kPoints; ++i) {
    const double z = i * step;
    const double ampl = 1.2 * std::sin(0.37 * i) + 1e-3 * i;
    const double phserr = 1e-4 * std::cos(1.7 * i) - 3.1e-7 * i;
    rows[static_cast<std::size_t>(i)] = {z, ampl, phserr,
                                         std::sin(bench::kTwoPi / 3.3 * z + phserr) * ampl};
  }
  return rows;
}

bool open_text_unit(const std::string& name) {
  return bench::open_named_unit(kUnit, name, "unknown");
}

// A row as rec2col writes it: one call over the layout planned once.
void write_row(const Row& row) {
  static const fieldio::LayoutRows planned = [] {
    fieldio::LayoutRows rows;
    fieldio::plan_layout_rows(kBFieldRow, 4, &rows);
    return rows;
  }();
  const double values[] = {row.z, row.ampl, row.phserr, row.total};
  (void)fieldio::write_layout_row(kUnit, planned, values, fieldio::kErrorsFatal);
}

std::string snprintf_row(const Row& row) {
  char line[128];
  int length = 0;
  line[length++] = ' ';
  for (double value : {row.z, row.ampl, row.phserr, row.total}) {
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "%15.5E",
                            value);
  }
  line[length++] = '\n';
  return std::string(line, static_cast<std::size_t>(length));
}

// The rows written through a unit to a temporary file are snprintf's rows:
// the two loops below make the same bytes.
bool rows_match_snprintf(const std::vector<Row>& rows) {
  char folder[] = "/tmp/fieldio-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  const std::string path = std::string(folder) + "/rows.txt";
  bool match = false;
  if (open_text_unit(path)) {
    for (const Row& row : rows) write_row(row);
    (void)fieldio::close_unit(kUnit, fieldio::kErrorsReturned);
    std::string expected;
    for (const Row& row : rows) expected += snprintf_row(row);
    std::string written;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      char chunk[4096];
      for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        written.append(chunk, got);
      std::fclose(file);
    }
    match = written == expected;
  }
  std::remove(path.c_str());
  rmdir(folder);
  return match;
}

void LayoutWriteRow(benchmark::State& state) {
  const std::vector<Row> rows = make_rows();
  if (!rows_match_snprintf(rows)) {
    state.SkipWithError("the layout write's rows differ from snprintf's");
    return;
  }
  if (!open_text_unit("/dev/null")) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  std::size_t index = 0;
  for (auto _ : state) {
    write_row(rows[index]);
    index = index + 1 == rows.size() ? 0 : index + 1;
  }
  (void)fieldio::close_unit(kUnit, fieldio::kErrorsReturned);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(LayoutWriteRow);

void SnprintfRow(benchmark::State& state) {
  const std::vector<Row> rows = make_rows();
  std::FILE* stream = std::fopen("/dev/null", "w");
  if (stream == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  char line[128];
  std::size_t index = 0;
  for (auto _ : state) {
    const Row& row = rows[index];
    index = index + 1 == rows.size() ? 0 : index + 1;
    int length = 0;
    line[length++] = ' ';
    for (double value : {row.z, row.ampl, row.phserr, row.total}) {
      length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                              "%15.5E", value);
    }
    line[length++] = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(length), stream);
  }
  std::fclose(stream);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SnprintfRow);

}  // namespace
