// The desktop host: a window that is the stand-in PC's monitor, keyboard and mouse.
#pragma once

#include <filesystem>

namespace host {

// One whole run of the program with its lesson files in `lesson_folder`: in a window, or, when
// no window can be opened, without screen and mouse. Returns the process's exit status.
int run_desktop(const std::filesystem::path& lesson_folder);

}  // namespace host
