// The replacement file of a run. Internal to the library.
#pragma once

namespace fieldio::internal {

// Room for the longest path of the platform and the new file's suffix.
struct Replacement {
  bool active = false;
  char name[4160];
  char target[4097];
};
extern Replacement replacement;

// The name a report shows for a unit's file: the target's for the
// replacement file, which the user never named.
const char* shown_name(const char* name);

}  // namespace fieldio::internal
