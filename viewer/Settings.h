// What the viewer remembers from one run to the next, in the desktop's settings
// for the user (on Linux ~/.config/zelk/zelk-animator.conf).
#pragma once

#include <string>

namespace zelk {

inline constexpr const char* kSettingsOrganisation = "zelk";
inline constexpr const char* kSettingsApplication = "zelk-animator";

// The folder of the file last opened or saved through a dialog; empty at first.
std::string LastFolder();
void RememberFolderOf(const std::string& fileName);

}  // namespace zelk
