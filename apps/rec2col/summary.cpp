// rec2col --summary's and --poles's output. The JSON is written here by
// hand, flat and of fixed names, since its numbers must be the shortest texts
// of std::to_chars, which a JSON library's writer does not promise.
#include "summary.h"

#include <array>
#include <charconv>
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

std::array<const char*, 5> pole_names(const char* value_name) {
  return {"pole", "z_cm", value_name, "phase_deg", "interior"};
}

// A row's values appended to its text, reals as line_real or json_real give them (in place,
// without a string of their own: a row is written per pole).
void append_count(std::string& text, std::int64_t count) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
}

void append_real(std::string& text, double value, SummaryForm form) {
  switch (form) {
    case SummaryForm::kLines:
      if (std::isnan(value)) {
        text += "nan";
        return;
      }
      break;
    case SummaryForm::kJson:
      if (!std::isfinite(value)) {
        text += "null";
        return;
      }
      break;
  }
  char digits[32];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The row's five values, or with kJson its object, in writer.line.
void make_pole_text(PoleWriter& writer, const fieldphysics::PoleRow& pole, bool last) {
  const std::array<const char*, 5> names = pole_names(writer.value_name);
  std::string& line = writer.line;
  line.clear();
  const bool json = writer.form == SummaryForm::kJson;
  for (std::size_t column = 0; column < names.size(); ++column) {
    if (column > 0) line += json ? ", " : " ";
    if (json) {
      line += '"';
      line += names[column];
      line += "\": ";
    }
    switch (column) {
      case 0: append_count(line, pole.number); break;
      case 1: append_real(line, pole.z_cm, writer.form); break;
      case 2: append_real(line, pole.field, writer.form); break;
      case 3: append_real(line, pole.phase_deg, writer.form); break;
      default: append_count(line, pole.interior); break;
    }
  }
  if (json) {
    line.insert(0, 1, '{');
    line += last ? "}" : "},";
  }
}

}  // namespace

void begin_poles(PoleWriter& writer) {
  switch (writer.form) {
    case SummaryForm::kLines: {
      std::string heading = "#";
      for (const char* name : pole_names(writer.value_name)) heading += std::string(" ") + name;
      converter::write_line(writer.unit, heading);
      return;
    }
    case SummaryForm::kJson: converter::write_line(writer.unit, "["); return;
  }
}

void pole_row(void* context, const fieldphysics::PoleRow& row) {
  PoleWriter& writer = *static_cast<PoleWriter*>(context);
  switch (writer.form) {
    case SummaryForm::kLines:
      make_pole_text(writer, row, false);
      converter::write_line(writer.unit, writer.line);
      return;
    case SummaryForm::kJson:
      if (writer.held) {
        make_pole_text(writer, writer.held_row, false);
        converter::write_line(writer.unit, writer.line);
      }
      writer.held = true;
      writer.held_row = row;
      return;
  }
}

void end_poles(PoleWriter& writer) {
  switch (writer.form) {
    case SummaryForm::kLines: return;
    case SummaryForm::kJson:
      if (writer.held) {
        make_pole_text(writer, writer.held_row, true);
        converter::write_line(writer.unit, writer.line);
      }
      writer.held = false;
      converter::write_line(writer.unit, "]");
      return;
  }
}

}  // namespace rec2col
