// The replacement file of a run. Internal to the library.
#pragma once

namespace fieldio::internal {

// Room for the longest path of the platform.
inline constexpr int kPathRoom = 4097;

struct Replacement {
  bool active = false;     // the new file exists and is not yet committed
  char name[kPathRoom];    // the new file
  char target[kPathRoom];  // the file it replaces, its links followed
  char shown[kPathRoom];   // the output as the user named it
};
extern Replacement replacement;

// The name a report shows for a unit's file: the output's as given for the
// replacement file, which the user never named.
const char* shown_name(const char* name);

}  // namespace fieldio::internal
