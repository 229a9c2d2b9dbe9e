// A lesson's screens written out as PNG files, with a map.svg and an index.html that shows them.
#pragma once

#include <filesystem>
#include <ostream>

namespace kit {

// The exit status: 0, or 1 when a screen could not be shown or a file written (reported on
// standard error). Throws pc::font_error when the PC's fonts are missing.
// `summary`, when given, gets the one line saying what was written.
int render_lesson(const std::filesystem::path& folder, const std::filesystem::path& out, bool outlines,
                  std::ostream* summary = nullptr);

}  // namespace kit
