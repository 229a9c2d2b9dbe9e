// `build` called from code: a lesson source folder made into a lesson folder, then checked.
#pragma once

#include <filesystem>
#include <ostream>

namespace kit {

// What `pictutor-kit build SOURCE OUT [--all]` does: what it wrote told to `told`, the
// findings ("FILE:LINE: error|warning: message") to `findings`; the exit status, 1 on errors.
int build_lesson(const std::filesystem::path& source, const std::filesystem::path& out, bool all, std::ostream& told,
                 std::ostream& findings);

}  // namespace kit
