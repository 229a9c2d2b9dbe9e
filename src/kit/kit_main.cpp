// pictutor-kit: makes, checks and shows lessons for pictutor.
#include <iostream>

#include "kit/commands.h"
#ifdef PICTUTOR_KIT_EDIT
#include "editor/service/edit_command.h"
#endif

// Hangs the subcommands on one parser and hands them `status`; parsing runs the chosen one, and
// what that leaves in `status` becomes the exit code.
int main(int argc, char** argv) {
    CLI::App app{"pictutor-kit: make, check and show pictutor lessons"};
    app.require_subcommand(1);
    int status = 0;
    kit::add_boxes_command(app, status);
    kit::add_build_command(app, status);
    kit::add_check_command(app, status);
    kit::add_new_command(app, status);
    kit::add_results_command(app, status);
    kit::add_text_command(app, status);
    kit::add_render_command(app, status);
    kit::add_import_command(app, status);
    kit::add_export_command(app, status);
    kit::add_web_command(app, status);
    kit::add_scorm_command(app, status);
#ifdef PICTUTOR_KIT_EDIT
    editor::add_edit_command(app, status);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help arrives here as an exception too: exit() prints the text that goes
        // with it and returns the code, 0 for help.
        return app.exit(e);
    }
    return status;
}
