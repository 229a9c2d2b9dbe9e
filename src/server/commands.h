// pictutor-server's commands: each adds itself to the command line and runs when chosen.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "server/store/result_store.h"

namespace server {

// Where every command finds the store.
struct store_options {
    std::filesystem::path data;
    std::string database;  // a PostgreSQL URL; empty: SQLite in `data`
};

void add_store_options(CLI::App& cmd, store_options& options);
// The store opened and migrated; nothing, with the reason on standard error, when it cannot be.
std::unique_ptr<result_store> open_for_command(const store_options& options);

// Each returns the subcommand it added; its callback sets `status` to the command's exit status.
CLI::App* add_publish_command(CLI::App& app, int& status);
CLI::App* add_teacher_command(CLI::App& app, int& status);
CLI::App* add_results_command(CLI::App& app, int& status);
CLI::App* add_serve_command(CLI::App& app, int& status);

}  // namespace server
