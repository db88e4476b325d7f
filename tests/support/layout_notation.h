// A layout's pieces spelled in Fortran format notation, apart from the
// library: the text each layout's description must be, since a report shows
// it after "last format: ".
#pragma once

#include <span>
#include <string>

#include "fieldio/text_output.h"

namespace test_support {

// "(" items ")": the pieces joined by commas, except around a line break
// "/". A skip is "Nx", literal text stands in single quotes with its quotes
// doubled, a scale factor is "Np", no line end "$"; the fields are "iW",
// "fW.D", "eW.D" and "a" or "aW"; a group is "R(" its items ")".
std::string layout_notation(const fieldio::Layout& layout);

// Checks that each layout's description is its notation; a list without
// layouts fails too.
void expect_descriptions_match(std::span<const fieldio::Layout* const> layouts);

}  // namespace test_support
