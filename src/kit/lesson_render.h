// A lesson's screens written out as PNG files, with a map.svg and an index.html that shows them.
#pragma once

#include <filesystem>

namespace kit {

// The exit status: 0, or 1 when a screen could not be shown or a file written (reported on
// standard error). Throws pc::font_error when the PC's fonts are missing.
int render_lesson(const std::filesystem::path& folder, const std::filesystem::path& out, bool outlines);

}  // namespace kit
