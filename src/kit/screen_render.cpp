#include "kit/screen_render.h"

#include <cstring>

#include "content/image_set.h"
#include "control/program.h"
#include "control/state.h"
#include "host/script/script_session.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace kit {

namespace {

rendered_screen read_back(host::script_session& session, bool complete) {
    rendered_screen out;
    session.machine().screen.copy_frame(out.frame);
    out.console = session.machine().con.transcript();
    out.complete = complete;
    return out;
}

}  // namespace

rendered_screen render_image_set(const std::filesystem::path& folder, const std::string& stem,
                                 std::shared_ptr<const pc::content_files::listing> listed) {
    host::session_options options;
    options.lesson_folder = folder;
    options.mouse_installed = false;  // no cursor over the picture
    options.entry = [stem, listed] {
        using namespace pictutor;
        if (listed) bound_machine().files.hold_listing(listed);
        // The start-up's graphics and cleared screen, then the load as the loop does it.
        reset_program_state();
        int gdriver = driver;
        int gmode = mode;
        initgraph(&gdriver, &gmode, path);
        setviewport(0, 0, getmaxx(), getmaxy(), 1);
        clearviewport();
        std::strncpy(outname, stem.c_str(), sizeof outname - 1);
        outname[sizeof outname - 1] = '\0';
        get_image();
    };
    host::script_session session(options);
    const auto status = session.wait_exit();
    return read_back(session, status == 0);
}

rendered_screen render_title(const std::filesystem::path& folder) {
    host::session_options options;
    options.lesson_folder = folder;
    host::script_session session(options);
    // The sign-in waits for the first name with the title on the screen.
    const bool waiting = session.wait_idle();
    return read_back(session, waiting);
}

student_run render_student_clicks(const std::filesystem::path& folder, const std::vector<student_click>& clicks,
                                  std::shared_ptr<const pc::content_files::listing> listed) {
    host::session_options options;
    options.lesson_folder = folder;
    options.entry = [listed] {
        if (listed) pictutor::bound_machine().files.hold_listing(listed);
        pictutor::run_program();
    };
    host::script_session session(options);
    student_run run;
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
        if (!session.wait_idle()) return finish(false);
        if (c.screen.empty()) continue;
        pc::frame shown;
        session.machine().screen.copy_frame(shown);
        run.screens.emplace_back(c.screen, std::move(shown));
    }
    return finish(true);
}

}  // namespace kit
