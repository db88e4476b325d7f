// rec2col --summary's output. The JSON object is written here by hand, flat
// and of fixed names, since its numbers must be the shortest texts of
// std::to_chars, which a JSON library's writer does not promise.
#include "summary.h"

#include <cmath>
#include <string>

#include "command_line.h"

namespace {

using fieldphysics::Figure;
using fieldphysics::FigureType;

std::string line_value(const Figure& figure) {
  switch (figure.type) {
    case FigureType::kWord: return figure.word;
    case FigureType::kCount: return std::to_string(figure.count);
    case FigureType::kReal: break;
  }
  // Any NaN, whatever its sign bit, is the one word nan.
  if (std::isnan(figure.real)) return "nan";
  return converter::shortest_text(figure.real);
}

std::string json_value(const Figure& figure) {
  switch (figure.type) {
    case FigureType::kWord: return std::string("\"") + figure.word + "\"";  // plain fixed words
    case FigureType::kCount: return std::to_string(figure.count);
    case FigureType::kReal: break;
  }
  if (!std::isfinite(figure.real)) return "null";
  return converter::shortest_text(figure.real);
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
