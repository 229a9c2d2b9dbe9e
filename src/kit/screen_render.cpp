/*
 * Gets the screens of a lesson folder as frames, with the console text printed on the way. Single
 * screens come from the editor's previews and are just repacked here. A student's run starts the
 * whole program in a script session, types the sign-in, then plays the clicks and copies a frame
 * after those that name a screen.
 */
#include "kit/screen_render.h"

#include <utility>

#include "control/program.h"
#include "editor/engine/screen_preview.h"
#include "host/script/script_session.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace kit {

namespace {

rendered_screen from_preview(editor::preview shown) {
    rendered_screen out;
    out.frame = std::move(shown.frame);
    out.console = std::move(shown.console);
    out.complete = shown.complete;
    return out;
}

}  // namespace

// The editor's previews are the one drawing of these screens.
rendered_screen render_image_set(const std::filesystem::path& folder, const std::string& stem,
                                 std::shared_ptr<const pc::content_files::listing> listed) {
    return from_preview(editor::preview_image_set(folder, stem, std::move(listed)));
}

rendered_screen render_title(const std::filesystem::path& folder) { return from_preview(editor::preview_title(folder)); }

student_run render_student_clicks(const std::filesystem::path& folder, const std::vector<student_click>& clicks,
                                  std::shared_ptr<const pc::content_files::listing> listed) {
    host::session_options options;
    options.lesson_folder = folder;
    // The listing is handed over before the program starts, so that its first file lookup can use
    // it; the capture by value keeps it alive as long as this entry.
    options.entry = [listed] {
        if (listed) pictutor::bound_machine().files.hold_listing(listed);
        pictutor::run_program();
    };
    host::script_session session(options);
    student_run run;
    // Both ways out go through here, so a run cut short still returns its console text and the
    // screens kept so far.
    const auto finish = [&](bool complete) {
        run.console = session.machine().con.transcript();
        run.complete = complete;
        return run;
    };
    if (!session.wait_idle()) return finish(false);
    session.type(std::string(render_first_name) + "\r" + render_last_name + "\r");
    session.key(0x1579);  // y: questions on
    if (!session.wait_idle()) return finish(false);
    for (const student_click& c : clicks) {
        session.click(c.button, c.x, c.y);
        // Waits even when no screen is kept, so the next click never comes before this one is
        // taken.
        if (!session.wait_idle()) return finish(false);
        if (c.screen.empty()) continue;
        pc::frame shown;
        session.machine().screen.copy_frame(shown);
        run.screens.emplace_back(c.screen, std::move(shown));
    }
    return finish(true);
}

}  // namespace kit
