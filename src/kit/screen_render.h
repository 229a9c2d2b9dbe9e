// Screens of a lesson as pictutor draws them: the program's own drawing, run on the stand-in PC
// through the script host, and read back as a frame.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pc/content_files.h"
#include "pc/display.h"

namespace kit {

struct rendered_screen {
    pc::frame frame;
    std::string console;  // what the program printed ("cant open file " when a file is missing)
    bool complete = false;  // the drawing ran to its end
};

// The screen of the image set `stem` just after it loads, as the navigation loop then shows it
// (without the mouse cursor).
// `listed`, when given, is the folder's listing made once for many screens: each run then looks
// its files up there instead of reading the whole folder again for every file it opens.
rendered_screen render_image_set(const std::filesystem::path& folder, const std::string& stem,
                                 std::shared_ptr<const pc::content_files::listing> listed = nullptr);

// The title screen with the first name prompt, as the real program shows it at start.
rendered_screen render_title(const std::filesystem::path& folder);

}  // namespace kit
