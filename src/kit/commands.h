// The kit's subcommands: each adds itself to the command line and runs when chosen.
#pragma once

#include <CLI/CLI.hpp>

namespace kit {

// Each returns the subcommand it added; its callback sets `status` to the command's exit status.
CLI::App* add_boxes_command(CLI::App& app, int& status);
CLI::App* add_build_command(CLI::App& app, int& status);
CLI::App* add_check_command(CLI::App& app, int& status);
CLI::App* add_new_command(CLI::App& app, int& status);
CLI::App* add_results_command(CLI::App& app, int& status);
CLI::App* add_text_command(CLI::App& app, int& status);
CLI::App* add_render_command(CLI::App& app, int& status);
CLI::App* add_import_command(CLI::App& app, int& status);
CLI::App* add_export_command(CLI::App& app, int& status);
CLI::App* add_web_command(CLI::App& app, int& status);
CLI::App* add_scorm_command(CLI::App& app, int& status);

}  // namespace kit
