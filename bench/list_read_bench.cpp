// Rows of three reals read by the list read from a text file of 10^6 rows,
// beside a plain loop of strtod over the same text, which does less work: it
// knows no separators, null values, repeat counts or line ends. Each
// iteration reads the whole file; MB/s of text and ns per number are shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_rows.h"
#include "bench_units.h"
#include "fieldio/text_input.h"
#include "fieldio/units.h"

namespace {

constexpr long kRows = 1000000;
constexpr int kUnit = 50;

// The row file in a temporary folder, made once, removed at the end.
class RowFile {
 public:
  RowFile() {
    char folder[] = "/tmp/fieldio-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/rows.txt";
    text_ = bench::row_text(kRows);
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) return;
    ready_ = std::fwrite(text_.data(), 1, text_.size(), file) == text_.size();
    ready_ = std::fclose(file) == 0 && ready_;
  }
  ~RowFile() {
    if (!path_.empty()) std::remove(path_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;

  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }

 private:
  std::string folder_;
  std::string path_;
  std::string text_;
  bool ready_ = false;
};

const RowFile& row_file() {
  static const RowFile file;
  return file;
}

void report(benchmark::State& state, std::size_t bytes) {
  const double numbers = 3.0 * kRows;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["s_per_number"] = benchmark::Counter(
      numbers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reads every row as a list read of three reals, as col2rec reads its rows.
bool read_all_rows(const std::string& path, double* sum) {
  if (!bench::open_named_unit(kUnit, path, "old")) return false;
  bool complete = true;
  for (long row = 0; row < kRows && complete; ++row) {
    double z = 0, b = 0, phi = 0;
    fieldio::IoStatus status =
        fieldio::begin_list_read(kUnit, fieldio::kErrorsReturned, fieldio::kEndReturned);
    if (status == fieldio::kSuccess) status = fieldio::get_list_item(&z);
    if (status == fieldio::kSuccess) status = fieldio::get_list_item(&b);
    if (status == fieldio::kSuccess) status = fieldio::get_list_item(&phi);
    if (status == fieldio::kSuccess) status = fieldio::end_list_read();
    complete = status == fieldio::kSuccess;
    *sum += z + b + phi;
  }
  (void)fieldio::close_unit(kUnit, fieldio::kErrorsReturned);  // a read unit: nothing to lose
  return complete;
}

void ListReadRows(benchmark::State& state) {
  const RowFile& file = row_file();
  if (!file.ready()) {
    state.SkipWithError("cannot make the row file");
    return;
  }
  for (auto _ : state) {
    double sum = 0;
    if (!read_all_rows(file.path(), &sum)) {
      state.SkipWithError("a row could not be read");
      return;
    }
    benchmark::DoNotOptimize(sum);
  }
  report(state, file.text().size());
}
BENCHMARK(ListReadRows)->Unit(benchmark::kMillisecond);

// strtod over the text as it stands in memory: no file, no list syntax.
void StrtodLoop(benchmark::State& state) {
  const RowFile& file = row_file();
  if (!file.ready()) {
    state.SkipWithError("cannot make the row file");
    return;
  }
  const char* const text = file.text().c_str();
  for (auto _ : state) {
    double sum = 0;
    if (bench::sum_with_strtod(text, sum) != 3 * kRows) {
      state.SkipWithError("strtod did not find every number");
      return;
    }
    benchmark::DoNotOptimize(sum);
  }
  report(state, file.text().size());
}
BENCHMARK(StrtodLoop)->Unit(benchmark::kMillisecond);

}  // namespace
