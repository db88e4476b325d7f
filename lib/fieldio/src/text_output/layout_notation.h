// A layout's pieces spelled in format notation, as a fatal report shows the
// layout of the last text statement after "last format: ". Internal to the
// library.
#pragma once

#include <cstddef>

#include "fieldio/text_output.h"

namespace fieldio::internal {

// Takes the notation in order, some bytes at a time.
using NotationOutput = void (*)(const char* bytes, std::size_t count, void* context);

// "(" items ")": the pieces joined by commas, except around a line break
// "/". A skip is "Nx", literal text stands in single quotes with its quotes
// doubled, a scale factor is "Np", no line end "$"; the fields are "iW",
// "fW.D", "eW.D", "sW" and "a" or "aW"; a group is "R(" its items ")".
// A group body that runs past its enclosing body ends with it; a group
// nested deeper than a layout write takes is "R(...)".
// Allocates nothing and holds at most a small fixed buffer, so that a
// fatal report can print a notation of any length when memory has run out.
void print_layout_notation(const Layout& layout, NotationOutput output, void* context);

}  // namespace fieldio::internal
