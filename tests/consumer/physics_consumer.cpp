// A user's program on the installed fieldio and fieldphysics: physics_consumer IN reads the
// b-field file IN and prints its figures, a `name value` line each (reals with 17 digits); any
// failure ends it with status 1.
#include <cstdio>
#include <vector>

#include "fieldio/whole_files.h"
#include "fieldphysics/figures.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fieldio::BFieldFile field;
  if (fieldio::read_bfield_file(argv[1], field) != fieldio::kSuccess) return 1;
  fieldphysics::BFieldColumnsView view;
  view.counts = {field.header.period, field.header.nper, field.header.npts};
  view.bmin = field.header.bmin;
  view.ampl = field.ampl;
  view.phserr = field.phserr;
  std::vector<fieldphysics::Figure> figures;
  if (fieldphysics::bfield_figures(view, figures) != fieldphysics::FiguresStatus::kDone) return 1;
  for (const fieldphysics::Figure& figure : figures) {
    switch (figure.type) {
      case fieldphysics::FigureType::kWord: std::printf("%s %s\n", figure.name, figure.word); break;
      case fieldphysics::FigureType::kCount:
        std::printf("%s %lld\n", figure.name, static_cast<long long>(figure.count));
        break;
      case fieldphysics::FigureType::kReal:
        std::printf("%s %.17g\n", figure.name, figure.real);
        break;
    }
  }
  return 0;
}
