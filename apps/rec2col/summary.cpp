// rec2col --summary's and --poles's output. The JSON is written here by
// hand, flat and of fixed names, since its numbers must be the shortest texts
// of std::to_chars, which a JSON library's writer does not promise.
#include "summary.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "command_line.h"

namespace rec2col {

namespace {

using fieldphysics::Figure;
using fieldphysics::FigureType;

// A real in the lines: the shortest text that reads back, or nan.
std::string line_real(double value) {
  // Any NaN, whatever its sign bit, is the one word nan.
  if (std::isnan(value)) return "nan";
  return converter::shortest_text(value);
}

// A real in JSON: null where it is not a finite number.
std::string json_real(double value) {
  if (!std::isfinite(value)) return "null";
  return converter::shortest_text(value);
}

std::string line_value(const Figure& figure) {
  switch (figure.type) {
    case FigureType::kWord: return figure.word;
    case FigureType::kCount: return std::to_string(figure.count);
    case FigureType::kReal: break;
  }
  return line_real(figure.real);
}

std::string json_value(const Figure& figure) {
  switch (figure.type) {
    case FigureType::kWord: return std::string("\"") + figure.word + "\"";  // plain fixed words
    case FigureType::kCount: return std::to_string(figure.count);
    case FigureType::kReal: break;
  }
  return json_real(figure.real);
}

}  // namespace

void write_summary(int unit, const std::vector<Figure>& figures, SummaryForm form) {
  switch (form) {
    case SummaryForm::kLines:
      for (const Figure& figure : figures)
        converter::write_line(unit, std::string(figure.name) + " = " + line_value(figure));
      return;
    case SummaryForm::kJson: break;
  }
  std::string object = "{";
  for (const Figure& figure : figures) {
    if (object.size() > 1) object += ", ";
    object += std::string("\"") + figure.name + "\": " + json_value(figure);
  }
  object += "}";
  converter::write_line(unit, object);
}

namespace {

std::array<std::string, 5> pole_names(const char* value_name) {
  return {"pole", "z_cm", value_name, "phase_deg", "interior"};
}

template <typename RealText>
std::array<std::string, 5> pole_values(const fieldphysics::PoleRow& pole, RealText real_text) {
  return {std::to_string(pole.number), real_text(pole.z_cm), real_text(pole.field),
          real_text(pole.phase_deg), std::to_string(pole.interior)};
}

void write_json_pole(const PoleWriter& writer, const fieldphysics::PoleRow& pole, bool last) {
  const std::array<std::string, 5> names = pole_names(writer.value_name);
  const std::array<std::string, 5> values = pole_values(pole, json_real);
  std::string object = "{";
  for (std::size_t column = 0; column < values.size(); ++column) {
    if (column > 0) object += ", ";
    object += "\"" + names[column] + "\": " + values[column];
  }
  object += last ? "}" : "},";
  converter::write_line(writer.unit, object);
}

}  // namespace

void begin_poles(PoleWriter& writer) {
  const std::array<std::string, 5> names = pole_names(writer.value_name);
  switch (writer.form) {
    case SummaryForm::kLines:
      converter::write_line(writer.unit, "# " + names[0] + " " + names[1] + " " + names[2] + " " +
                                             names[3] + " " + names[4]);
      return;
    case SummaryForm::kJson: converter::write_line(writer.unit, "["); return;
  }
}

void pole_row(void* context, const fieldphysics::PoleRow& row) {
  PoleWriter& writer = *static_cast<PoleWriter*>(context);
  switch (writer.form) {
    case SummaryForm::kLines: {
      const std::array<std::string, 5> values = pole_values(row, line_real);
      converter::write_line(writer.unit, values[0] + " " + values[1] + " " + values[2] + " " +
                                             values[3] + " " + values[4]);
      return;
    }
    case SummaryForm::kJson:
      if (writer.held) write_json_pole(writer, writer.held_row, false);
      writer.held = true;
      writer.held_row = row;
      return;
  }
}

void end_poles(PoleWriter& writer) {
  switch (writer.form) {
    case SummaryForm::kLines: return;
    case SummaryForm::kJson:
      if (writer.held) write_json_pole(writer, writer.held_row, true);
      writer.held = false;
      converter::write_line(writer.unit, "]");
      return;
  }
}

}  // namespace rec2col
