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

void write_poles(int unit, const fieldphysics::FoundPoles& poles, const char* value_name,
                 SummaryForm form) {
  const std::string names[] = {"pole", "z_cm", value_name, "phase_deg", "interior"};
  auto row = [&](std::size_t j, auto real_text) {
    const fieldphysics::PoleRow pole = fieldphysics::pole_row(poles, j);
    return std::array<std::string, 5>{std::to_string(pole.number), real_text(pole.z_cm),
                                      real_text(pole.field), real_text(pole.phase_deg),
                                      std::to_string(pole.interior)};
  };
  const std::size_t count = poles.poles.size();
  if (form == SummaryForm::kLines) {
    converter::write_line(
        unit, "# " + names[0] + " " + names[1] + " " + names[2] + " " + names[3] + " " + names[4]);
    for (std::size_t j = 0; j < count; ++j) {
      const std::array<std::string, 5> values = row(j, line_real);
      converter::write_line(
          unit, values[0] + " " + values[1] + " " + values[2] + " " + values[3] + " " + values[4]);
    }
    return;
  }
  converter::write_line(unit, "[");
  for (std::size_t j = 0; j < count; ++j) {
    const std::array<std::string, 5> values = row(j, json_real);
    std::string object = "{";
    for (std::size_t column = 0; column < values.size(); ++column) {
      if (column > 0) object += ", ";
      object += "\"" + names[column] + "\": " + values[column];
    }
    object += j + 1 < count ? "}," : "}";
    converter::write_line(unit, object);
  }
  converter::write_line(unit, "]");
}

}  // namespace rec2col
