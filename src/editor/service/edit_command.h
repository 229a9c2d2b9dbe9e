// `pictutor-kit edit`: the editor for one lesson folder or source folder, on this computer only.
#pragma once

#include <CLI/CLI.hpp>

namespace editor {

CLI::App* add_edit_command(CLI::App& app, int& status);

}  // namespace editor
