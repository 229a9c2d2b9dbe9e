// The lesson as pictutor will read it, from TOP down: every problem a student would meet,
// reported before one does.
#pragma once

#include <filesystem>

#include "kit/diagnostics.h"

namespace kit {

// Reads the lesson in `folder` as the program does (names matched by its DOS rule, files
// opened only inside the folder) and reports each problem to `report`, files named as
// `folder`/NAME. Writes nothing.
void check_lesson(const std::filesystem::path& folder, diagnostics& report);

}  // namespace kit
