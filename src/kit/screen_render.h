// Screens of a lesson as pictutor draws them: the program's own drawing, run on the stand-in PC
// through the script host, and read back as a frame.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/engine/screen_preview.h"
#include "pc/content_files.h"
#include "pc/display.h"
#include "pc/mouse_driver.h"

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

// A click of a student's, and the name of the screen kept once the program has taken it (none
// kept when empty).
struct student_click {
    pc::mouse_button button = pc::mouse_button::left;
    int x = 0, y = 0;
    std::string screen;
};

struct student_run {
    std::vector<std::pair<std::string, pc::frame>> screens;  // in the order of the clicks, without the cursor
    std::string console;
    bool complete = false;  // every click was taken and the program waited for the next
};

// The whole program from its start: signed in as render_first_name render_last_name with
// questions on, then each click in turn.
constexpr const char* render_first_name = editor::preview_first_name;
constexpr const char* render_last_name = editor::preview_last_name;
// `listed` as for render_image_set.
student_run render_student_clicks(const std::filesystem::path& folder, const std::vector<student_click>& clicks,
                                  std::shared_ptr<const pc::content_files::listing> listed = nullptr);

}  // namespace kit
