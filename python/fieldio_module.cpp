// fieldio._core: the compiled part of the Python package fieldio, a thin
// binding over the record library and rec2col's steps. Each call does its
// work in plain C++ that returns a status or a Failure; only the functions
// registered with pybind11 turn a failure into a Python exception, at the
// edge. The arrays handed to Python own the memory the library read into.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "col2rec/fit_words.h"
#include "col2rec/row_reader.h"
#include "command_line.h"
#include "fieldio/errors.h"
#include "fieldio/field_files.h"
#include "fieldio/records.h"
#include "fieldio/run_frame.h"
#include "fieldio/units.h"
#include "fieldio/whole_files.h"
#include "fieldphysics/figures.h"
#include "fieldphysics/grid.h"
#include "fieldphysics/measured_fit.h"
#include "rec2col/columns.h"
#include "rec2col/field_kinds.h"
#include "rec2col/record_framing.h"

namespace py = pybind11;

namespace {

// rec2col's kinds of file and its inspection of one, col2rec's units.
using col2rec::ColumnUnit;
using col2rec::find_unit;
using col2rec::in_file_unit;
using col2rec::in_record_unit;
using col2rec::kFieldUnits;
using col2rec::kLengthUnits;
using rec2col::field_kind_row;
using rec2col::FieldKind;
using rec2col::FieldKindRow;
using rec2col::inspect_record_file;
using rec2col::kFieldKinds;
using rec2col::kLongestRecordFile;
using rec2col::kMostHeaderValues;
using rec2col::kRecordInput;
using rec2col::listed;
using rec2col::RecordFileInspection;

// The library's units, its replacement file and its statement guard are
// process-wide: every call that touches them holds this lock. It is taken
// only with the interpreter's lock released, so that the two never wait on
// each other.
std::mutex library_lock;

// Why a call failed, as the edge raises it.
struct Failure {
  enum class Kind : std::uint8_t { kNone, kSystem, kFile, kMemory } kind = Kind::kNone;
  int system_error = 0;  // kSystem: the errno
  std::string text;      // kSystem: the system's words; kFile: "FILE: what is wrong"
};

Failure status_failure(const std::string& shown, fieldio::IoStatus status) {
  char text[256];
  fieldio::format_status_text(status, text, static_cast<int>(sizeof text));
  Failure failure;
  const int number = fieldio::system_error_number(status);
  if (number >= 0) {
    failure.kind = Failure::Kind::kSystem;
    failure.system_error = number;
    failure.text = text;
  } else {
    failure.kind =
        status == fieldio::kOutOfFreeSpace ? Failure::Kind::kMemory : Failure::Kind::kFile;
    failure.text = shown + ": " + text;
  }
  return failure;
}

Failure file_failure(const std::string& shown, const std::string& words) {
  return {Failure::Kind::kFile, 0, shown + ": " + words};
}

// A whole record file as rec2col reads it.
struct FieldFileContents {
  FieldKind kind = FieldKind::kBField;
  fieldio::FieldHeaderCounts counts;
  double header_values[kMostHeaderValues] = {};
  std::int64_t points = 0;
};

// Opens and inspects the file as rec2col's command line does: a FIFO waits
// for its writer and a stream is copied first, the kind is the header's
// length's unless `kind` names one, and the first damage found is the
// failure, in rec2col's words. On success the unit stays open at the file's
// start for read_field_columns; on a failure it is closed.
Failure open_field_file(const std::string& name, const std::string& shown,
                        std::optional<FieldKind> kind, FieldFileContents& file) {
  const int unit = kRecordInput.unit;
  fieldio::IoStatus status = fieldio::open_unit(unit, name, kRecordInput.status, kRecordInput.form,
                                                fieldio::kErrorsReturned);
  if (status != fieldio::kSuccess) return status_failure(shown, status);
  Failure failure;
  status = fieldio::wait_for_unit_writer(unit);  // a FIFO: its writer, as cat waits
  if (status == fieldio::kSuccess)
    status = fieldio::copy_unit_stream(unit, kLongestRecordFile + 1, fieldio::kErrorsReturned);
  if (status != fieldio::kSuccess) failure = status_failure(shown, status);
  if (failure.kind == Failure::Kind::kNone) {
    const RecordFileInspection inspection = inspect_record_file(unit, kind);
    if (inspection.failure != fieldio::kSuccess) {
      failure = status_failure(shown, inspection.failure);
    } else if (!inspection.damage.empty()) {
      failure = file_failure(shown, inspection.damage.front());
    } else {
      file.kind = *inspection.kind;
      file.counts = inspection.counts;
      file.points = inspection.point_count;
    }
  }
  if (failure.kind != Failure::Kind::kNone)
    (void)fieldio::close_unit(unit, fieldio::kErrorsReturned);
  return failure;
}

// The column count of a kind's points.
int column_count(FieldKind kind) {
  return static_cast<int>(field_kind_row(kind).point_bytes / fieldio::kRealBytes);
}

// Reads the header's values and the points of the file open_field_file has
// opened into `places` (one per column), then closes it.
Failure read_field_columns(const std::string& shown, FieldFileContents& file,
                           double* const* places) {
  const int unit = kRecordInput.unit;
  fieldio::IoStatus status = field_kind_row(file.kind).read_header_values(unit, file.header_values);
  if (status == fieldio::kSuccess) {
    status =
        fieldio::read_record_column_block(unit, 0, file.points, places, column_count(file.kind),
                                          fieldio::kErrorsReturned, fieldio::kEndReturned);
  }
  const fieldio::IoStatus closed = fieldio::close_unit(unit, fieldio::kErrorsReturned);
  if (status == fieldio::kSuccess) status = closed;
  return status == fieldio::kSuccess ? Failure{} : status_failure(shown, status);
}

// A record file written as col2rec writes its output: to a new file beside
// an existing one, renamed over it only when whole; a failure leaves the
// old file as it was and no new one behind. `write` writes the records on
// the unit and returns 0 or the status of its failure.
template <typename WriteRecords>
Failure write_record_file(const std::string& name, const std::string& shown, WriteRecords write) {
  const int unit = converter::kOutputUnit;
  fieldio::IoStatus status = fieldio::open_replacement(unit, name.c_str(), "unformatted");
  if (status != fieldio::kSuccess) return status_failure(shown, status);
  status = write(unit);
  if (status == fieldio::kSuccess) status = fieldio::commit_replacement(unit);
  if (status == fieldio::kSuccess) return {};
  (void)fieldio::close_unit(unit, fieldio::kErrorsReturned);
  (void)fieldio::discard_replacement();
  return status_failure(shown, status);
}

// ---- the edge: Python objects in, Python objects or exceptions out ----

// The exception type of a damaged or mistaken file, made at import.
PyObject* field_file_error = nullptr;

[[noreturn]] void raise(const Failure& failure, const py::object& filename) {
  switch (failure.kind) {
    case Failure::Kind::kSystem: {
      // OSError(errno, text, filename) is the subclass the errno names.
      py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(failure.system_error,
                                                                           failure.text, filename);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      break;
    }
    case Failure::Kind::kMemory: PyErr_SetString(PyExc_MemoryError, failure.text.c_str()); break;
    case Failure::Kind::kFile:
    case Failure::Kind::kNone: PyErr_SetString(field_file_error, failure.text.c_str()); break;
  }
  throw py::error_already_set();
}

const Failure kNoMemory{Failure::Kind::kMemory, 0, "out of free space"};

[[noreturn]] void raise_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  throw py::error_already_set();
}

std::optional<FieldKind> kind_of_word(const std::string& word) {
  for (const FieldKindRow& row : kFieldKinds)
    if (word == row.display_word || word == row.option_word) return row.kind;
  return std::nullopt;
}

std::vector<std::string> kind_words() {
  std::vector<std::string> words;
  for (const FieldKindRow& row : kFieldKinds) words.push_back(row.display_word);
  return words;
}

// A new array of `count` doubles, numpy's own (numpy asks the system for
// large pages for large arrays).
py::array_t<double> new_array(std::int64_t count) {
  return py::array_t<double>(static_cast<py::ssize_t>(count));
}

// read(name, shown, kind) -> (kind, period, nper, npts, header values, columns)
py::tuple read_file(const py::bytes& name, const py::object& filename,
                    const py::object& kind_word) {
  std::optional<FieldKind> kind;
  if (!kind_word.is_none()) {
    kind = kind_of_word(kind_word.cast<std::string>());
    if (!kind.has_value()) {
      raise_value_error("kind must be " + listed(kind_words(), " or ") +
                        " (or None: the header tells), not '" + kind_word.cast<std::string>() +
                        "'");
    }
  }
  const std::string path = name;
  const std::string shown = py::str(filename);
  FieldFileContents file;
  Failure failure;
  py::list columns;
  {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> held(library_lock);
    failure = open_field_file(path, shown, kind, file);
    if (failure.kind == Failure::Kind::kNone) {
      std::vector<double*> places;
      {
        // The arrays are made with the library's lock held: no thread waits
        // for that lock while holding the interpreter's.
        py::gil_scoped_acquire acquired;
        try {
          for (int column = 0; column < column_count(file.kind); ++column) {
            py::array_t<double> values = new_array(file.points);
            places.push_back(values.mutable_data());
            columns.append(values);
          }
        } catch (py::error_already_set&) {  // numpy's MemoryError, raised once the file is closed
          (void)fieldio::close_unit(kRecordInput.unit, fieldio::kErrorsReturned);
          throw;
        }
      }
      failure = read_field_columns(shown, file, places.data());
    }
  }
  if (failure.kind != Failure::Kind::kNone) raise(failure, filename);
  const FieldKindRow& row = field_kind_row(file.kind);
  py::list values;
  for (std::size_t i = 0; i < row.header_values.size(); ++i) values.append(file.header_values[i]);
  return py::make_tuple(row.display_word, file.counts.period, file.counts.nper, file.counts.npts,
                        values, columns);
}

// The points' z, cm, as rec2col's columns give them.
py::array_t<double> grid_z(double period, std::int32_t npts, std::int64_t count) {
  py::array_t<double> z = new_array(count);
  double* values = z.mutable_data();
  {
    py::gil_scoped_release released;
    const double step = fieldphysics::point_step(period, npts);
    for (std::int64_t i = 0; i < count; ++i)
      values[i] = fieldphysics::point_z(static_cast<std::size_t>(i), step);
  }
  return z;
}

using InputColumn = py::array_t<double, py::array::c_style>;

std::span<const double> values_of(const InputColumn& column) {
  return {column.data(), static_cast<std::size_t>(column.shape(0))};
}

// The field on the axis, rec2col's total column.
py::array_t<double> axis_total(double period, std::int32_t npts, const InputColumn& ampl,
                               const InputColumn& phserr) {
  const std::int64_t count = ampl.shape(0);
  if (phserr.shape(0) != count) raise_value_error("ampl and phserr differ in length");
  py::array_t<double> total = new_array(count);
  double* values = total.mutable_data();
  {
    py::gil_scoped_release released;
    const double step = fieldphysics::point_step(period, npts);
    const double wavenumber = fieldphysics::axis_wavenumber(period);
    const double* a = ampl.data();
    const double* p = phserr.data();
    for (std::int64_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      values[i] =
          fieldphysics::axis_field(wavenumber, fieldphysics::point_z(at, step), a[at], p[at]);
    }
  }
  return total;
}

// The index of the first value that is not finite; -1 when all are. Whole
// blocks are looked at first, with no branch per value, so that the check
// costs little beside the write.
std::int64_t first_not_finite(std::span<const double> values) {
  constexpr std::size_t kBlock = 1024;
  for (std::size_t start = 0; start < values.size(); start += kBlock) {
    const std::size_t end = std::min(values.size(), start + kBlock);
    bool finite = true;
    for (std::size_t i = start; i < end; ++i) finite &= std::isfinite(values[i]);
    if (finite) continue;
    for (std::size_t i = start; i < end; ++i)
      if (!std::isfinite(values[i])) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// The checks of a file's counts and columns before anything is written.
std::int64_t checked_point_count(double period, std::int32_t nper, std::int32_t npts,
                                 std::int64_t most_points) {
  if (!std::isfinite(period) || !(period > 0.0))
    raise_value_error("period_cm must be a finite number > 0");
  if (nper < 1 || npts < 1) raise_value_error("nper and npts must each be 1 or more");
  const std::int64_t count = fieldio::field_point_count(nper, npts);
  if (count > most_points) {
    raise_value_error("nper * npts + 1 = " + std::to_string(count) +
                      " points are more than one record holds (" + std::to_string(most_points) +
                      ")");
  }
  return count;
}

void check_column(const char* name, const InputColumn& column, std::int64_t count) {
  if (column.ndim() != 1 || column.shape(0) != count) {
    raise_value_error(std::string(name) + " must hold nper * npts + 1 = " + std::to_string(count) +
                      " values");
  }
  std::int64_t bad = 0;
  {
    py::gil_scoped_release released;
    bad = first_not_finite({column.data(), static_cast<std::size_t>(count)});
  }
  if (bad >= 0) {
    raise_value_error(std::string(name) + "[" + std::to_string(bad) +
                      "] is not a finite number, which no field file holds");
  }
}

void write_bfield(const py::bytes& name, const py::object& filename, double period,
                  std::int32_t nper, std::int32_t npts, const InputColumn& ampl,
                  const InputColumn& phserr, std::optional<double> bmin) {
  const std::int64_t count = checked_point_count(period, nper, npts, fieldio::max_bfield_points());
  check_column("ampl", ampl, count);
  check_column("phserr", phserr, count);
  if (bmin.has_value() && !std::isfinite(*bmin)) raise_value_error("bmin must be a finite number");
  fieldio::BFieldHeader header{.period = period, .nper = nper, .npts = npts};
  const std::string path = name;
  const std::string shown = py::str(filename);
  Failure failure;
  {
    py::gil_scoped_release released;
    header.bmin = bmin.has_value() ? *bmin : fieldio::smallest_ampl(values_of(ampl));
    const std::lock_guard<std::mutex> held(library_lock);
    failure = write_record_file(path, shown, [&](int unit) {
      fieldio::IoStatus status =
          fieldio::write_bfield_header(unit, header, fieldio::kErrorsReturned);
      if (status != fieldio::kSuccess) return status;
      return fieldio::write_bfield_data(unit, count, ampl.data(), phserr.data(),
                                        fieldio::kErrorsReturned);
    });
  }
  if (failure.kind != Failure::Kind::kNone) raise(failure, filename);
}

void write_trajectory(const py::bytes& name, const py::object& filename, double period,
                      std::int32_t nper, std::int32_t npts, double lorentz_factor,
                      double undulator_k, const std::vector<InputColumn>& columns) {
  const std::int64_t count =
      checked_point_count(period, nper, npts, fieldio::max_trajectory_points());
  const char* const names[] = {"ct", "x", "betax", "betaz"};
  if (columns.size() != std::size(names)) raise_value_error("a trajectory has four columns");
  for (std::size_t column = 0; column < columns.size(); ++column)
    check_column(names[column], columns[column], count);
  if (!std::isfinite(lorentz_factor) || !std::isfinite(undulator_k))
    raise_value_error("lorentz_factor and undulator_k must be finite numbers");
  const fieldio::TrajectoryHeader header{.period = period,
                                         .nper = nper,
                                         .npts = npts,
                                         .lorentz_factor = lorentz_factor,
                                         .undulator_k = undulator_k};
  const std::string path = name;
  const std::string shown = py::str(filename);
  Failure failure;
  {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> held(library_lock);
    failure = write_record_file(path, shown, [&](int unit) {
      fieldio::IoStatus status =
          fieldio::write_trajectory_header(unit, header, fieldio::kErrorsReturned);
      if (status != fieldio::kSuccess) return status;
      return fieldio::write_trajectory_data(unit, count, columns[0].data(), columns[1].data(),
                                            columns[2].data(), columns[3].data(),
                                            fieldio::kErrorsReturned);
    });
  }
  if (failure.kind != Failure::Kind::kNone) raise(failure, filename);
}

// A whole file's header values and columns, as the physics library takes them.
struct FileView {
  const FieldKindRow* row = nullptr;
  fieldphysics::BFieldColumnsView bfield;
  fieldphysics::TrajectoryColumnsView trajectory;
};

FileView file_view(const std::string& kind_word, double period, std::int32_t nper,
                   std::int32_t npts, const std::vector<double>& header_values,
                   const std::vector<InputColumn>& columns) {
  const std::optional<FieldKind> kind = kind_of_word(kind_word);
  if (!kind.has_value()) raise_value_error("no kind of field file: '" + kind_word + "'");
  FileView view;
  view.row = &field_kind_row(*kind);
  if (header_values.size() != view.row->header_values.size() ||
      columns.size() != static_cast<std::size_t>(column_count(*kind))) {
    raise_value_error(std::string("not the header values and columns of a ") +
                      view.row->display_word + " file");
  }
  const fieldphysics::GridCounts counts{period, nper, npts};
  switch (*kind) {
    case FieldKind::kBField:
      view.bfield = {.counts = counts,
                     .bmin = header_values[0],
                     .ampl = values_of(columns[0]),
                     .phserr = values_of(columns[1])};
      break;
    case FieldKind::kTrajectory:
      view.trajectory = {.counts = counts,
                         .lorentz_factor = header_values[0],
                         .undulator_k = header_values[1],
                         .ct = values_of(columns[0]),
                         .x = values_of(columns[1]),
                         .betax = values_of(columns[2])};
      break;
  }
  return view;
}

// The figures of rec2col --summary, the kind's word first, as (name, value)
// pairs; the columns are the record's, in its order.
py::list figures(const std::string& kind_word, double period, std::int32_t nper, std::int32_t npts,
                 const std::vector<double>& header_values,
                 const std::vector<InputColumn>& columns) {
  const FileView view = file_view(kind_word, period, nper, npts, header_values, columns);
  std::vector<fieldphysics::Figure> found = {
      {.name = "kind", .type = fieldphysics::FigureType::kWord, .word = view.row->display_word}};
  fieldphysics::FiguresStatus status = fieldphysics::FiguresStatus::kDone;
  {
    py::gil_scoped_release released;
    switch (view.row->kind) {
      case FieldKind::kBField: status = fieldphysics::bfield_figures(view.bfield, found); break;
      case FieldKind::kTrajectory:
        status = fieldphysics::trajectory_figures(view.trajectory, found);
        break;
    }
  }
  switch (status) {
    case fieldphysics::FiguresStatus::kDone: break;
    case fieldphysics::FiguresStatus::kUnequalColumns:
      raise_value_error("the columns differ in length");
    case fieldphysics::FiguresStatus::kOutOfMemory: raise(kNoMemory, py::none());
  }
  py::list pairs;
  for (const fieldphysics::Figure& figure : found) {
    py::object value;
    switch (figure.type) {
      case fieldphysics::FigureType::kWord: value = py::str(figure.word); break;
      case fieldphysics::FigureType::kCount: value = py::int_(figure.count); break;
      case fieldphysics::FigureType::kReal: value = py::float_(figure.real); break;
    }
    pairs.append(py::make_tuple(figure.name, value));
  }
  return pairs;
}

template <typename Value>
py::array_t<Value> array_of(const std::vector<Value>& values) {
  return py::array_t<Value>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The poles of rec2col --poles as (value name, number, z_cm, field, phase_deg, interior).
py::tuple poles(const std::string& kind_word, double period, std::int32_t nper, std::int32_t npts,
                const std::vector<double>& header_values, const std::vector<InputColumn>& columns) {
  const FileView view = file_view(kind_word, period, nper, npts, header_values, columns);
  fieldphysics::PoleColumns found;
  fieldphysics::PolesStatus status = fieldphysics::PolesStatus::kDone;
  {
    py::gil_scoped_release released;
    switch (view.row->kind) {
      case FieldKind::kBField: status = fieldphysics::bfield_poles(view.bfield, found); break;
      case FieldKind::kTrajectory:
        status = fieldphysics::trajectory_poles(view.trajectory, found);
        break;
    }
  }
  switch (status) {
    case fieldphysics::PolesStatus::kDone: break;
    case fieldphysics::PolesStatus::kUnequalColumns:
      raise_value_error("the columns differ in length");
    case fieldphysics::PolesStatus::kOutOfMemory: raise(kNoMemory, py::none());
  }
  py::array_t<bool> interior(static_cast<py::ssize_t>(found.interior.size()));
  for (std::size_t j = 0; j < found.interior.size(); ++j)
    interior.mutable_at(static_cast<py::ssize_t>(j)) = found.interior[j] != 0;
  return py::make_tuple(view.row->pole_value_name, array_of(found.number), array_of(found.z_cm),
                        array_of(found.field), array_of(found.phase_deg), interior);
}

// A unit of col2rec's --z-unit or --b-unit, by its name.
const ColumnUnit& unit_named(std::span<const ColumnUnit> units, const std::string& name,
                             const char* what) {
  if (const ColumnUnit* unit = find_unit(units, name.c_str())) return *unit;
  std::vector<std::string> names;
  for (const ColumnUnit& unit : units) names.push_back(unit.name);
  raise_value_error(std::string(what) + " must be " + listed(names, " or ") + ", not '" + name +
                    "'");
}

// col2rec --measured on samples given as arrays: z and the field in their
// units, z strictly increasing or decreasing (a decreasing scan is turned
// round), fitted onto the grid. -> (ampl, phserr, z_start in cm and in the
// z unit, residual_rms, residual_share, field_rms, the 3rd and 5th
// harmonics' shares of the fundamental)
py::tuple fit_measured(const InputColumn& z, const InputColumn& field, double period,
                       std::int32_t nper, std::int32_t npts, std::optional<double> z_start,
                       const std::string& z_unit_name, const std::string& field_unit_name,
                       std::optional<std::int32_t> threads) {
  const ColumnUnit& z_unit = unit_named(kLengthUnits, z_unit_name, "z_unit");
  const ColumnUnit& field_unit = unit_named(kFieldUnits, field_unit_name, "b_unit");
  (void)checked_point_count(period, nper, npts, fieldio::max_bfield_points());
  const auto count = static_cast<std::size_t>(z.shape(0));
  if (z.ndim() != 1 || field.ndim() != 1 || static_cast<std::size_t>(field.shape(0)) != count)
    raise_value_error("z and b must be one-dimensional and of one length");
  if (count == 0) raise_value_error("no samples: a scan holds z and B(z) in each sample");
  fieldphysics::MeasuredField scan;
  scan.z.resize(count);
  scan.field.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    scan.z[i] = in_record_unit(z.data()[i], z_unit);
    scan.field[i] = in_record_unit(field.data()[i], field_unit);
    if (!std::isfinite(scan.z[i]) || !std::isfinite(scan.field[i])) {
      raise_value_error("sample " + std::to_string(i) +
                        ": z or b is not a finite number in the record file's units");
    }
  }
  const bool decreasing = count > 1 && scan.z[1] < scan.z[0];
  for (std::size_t i = 1; i < count; ++i) {
    if (scan.z[i] == scan.z[i - 1] || (scan.z[i] < scan.z[i - 1]) != decreasing) {
      raise_value_error("z[" + std::to_string(i) + "] = " + converter::shortest_text(z.data()[i]) +
                        " after " + converter::shortest_text(z.data()[i - 1]) +
                        ": a scan's z must " + (decreasing ? "decrease" : "increase") +
                        " from sample to sample");
    }
  }
  if (decreasing) {
    std::reverse(scan.z.begin(), scan.z.end());
    std::reverse(scan.field.begin(), scan.field.end());
  }
  fieldphysics::FieldGrid grid{.period = period, .nper = nper, .npts = npts};
  grid.z_start_given = z_start.has_value();
  if (z_start.has_value()) {
    if (!std::isfinite(*z_start)) raise_value_error("z_start must be a finite number");
    grid.z_start = in_record_unit(*z_start, z_unit);
  }
  grid.threads = threads.has_value() ? *threads : fieldio::usable_cores();
  fieldphysics::FieldFit fit;
  fieldphysics::FitFailure failure = fieldphysics::FitFailure::kNone;
  {
    py::gil_scoped_release released;
    failure = fieldphysics::fit_measured_field(scan.z, scan.field, grid, fit);
  }
  // A failed fit in col2rec's words, its z in the caller's z unit.
  std::string words;
  if (col2rec::fit_failure_words(fit, grid, z_unit, words))
    raise({Failure::Kind::kFile, 0, words}, py::none());
  if (failure != fieldphysics::FitFailure::kNone) raise(kNoMemory, py::none());
  // The report's share, as col2rec --report gives it.
  const double share = fit.field_rms > 0.0 ? fit.residual_rms / fit.field_rms : 0.0;
  return py::make_tuple(array_of(fit.ampl), array_of(fit.phserr), fit.z_start,
                        in_file_unit(fit.z_start, z_unit), fit.residual_rms, share, fit.field_rms,
                        fit.harmonic_share[0], fit.harmonic_share[1]);
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The compiled part of fieldio: use the package fieldio.";
  module.attr("__version__") = FIELDIO_VERSION;
  static py::exception<Failure> error(module, "FieldFileError", PyExc_ValueError);
  field_file_error = error.ptr();
  py::list words;
  for (const std::string& word : kind_words()) words.append(word);
  module.attr("KINDS") = py::tuple(words);
  module.def("read", &read_file, py::arg("name"), py::arg("filename"), py::arg("kind"));
  module.def("grid_z", &grid_z, py::arg("period"), py::arg("npts"), py::arg("count"));
  module.def("axis_total", &axis_total, py::arg("period"), py::arg("npts"), py::arg("ampl"),
             py::arg("phserr"));
  module.def("write_bfield", &write_bfield, py::arg("name"), py::arg("filename"), py::arg("period"),
             py::arg("nper"), py::arg("npts"), py::arg("ampl"), py::arg("phserr"), py::arg("bmin"));
  module.def("write_trajectory", &write_trajectory, py::arg("name"), py::arg("filename"),
             py::arg("period"), py::arg("nper"), py::arg("npts"), py::arg("lorentz_factor"),
             py::arg("undulator_k"), py::arg("columns"));
  module.def(
      "smallest_ampl",
      [](const InputColumn& ampl) { return fieldio::smallest_ampl(values_of(ampl)); },
      py::arg("ampl"));
  module.def("fit_measured", &fit_measured, py::arg("z"), py::arg("b"), py::arg("period"),
             py::arg("nper"), py::arg("npts"), py::arg("z_start"), py::arg("z_unit"),
             py::arg("b_unit"), py::arg("threads"));
  module.def("poles", &poles, py::arg("kind"), py::arg("period"), py::arg("nper"), py::arg("npts"),
             py::arg("header_values"), py::arg("columns"));
  module.def("figures", &figures, py::arg("kind"), py::arg("period"), py::arg("nper"),
             py::arg("npts"), py::arg("header_values"), py::arg("columns"));
}
