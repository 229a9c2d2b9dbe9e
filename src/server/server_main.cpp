// pictutor-server: a class's lessons served to its students' browsers, their answer records
// kept, and the results shown to the teacher.
#include <iostream>

#include "server/commands.h"

namespace server {

// Binds the options to the caller's struct, which must outlive the parsing. --data is required
// even when --database names PostgreSQL.
void add_store_options(CLI::App& cmd, store_options& options) {
    cmd.add_option("--data", options.data, "the server's folder: the SQLite database pictutor.sqlite3 (made if missing)")
        ->required();
    cmd.add_option("--database", options.database,
                   "a PostgreSQL database instead of SQLite (postgresql://USER@HOST:PORT/NAME); its password is "
                   "best given by PGPASSFILE");
}

// Turns a store_error into a printed message and null, so a command needs only to return 1. Other
// exceptions pass through.
std::unique_ptr<result_store> open_for_command(const store_options& options) {
    try {
        return open_store(options.data, options.database);
    } catch (const store_error& e) {
        std::cerr << "pictutor-server: " << e.what() << '\n';
        return nullptr;
    }
}

}  // namespace server

int main(int argc, char** argv) {
    CLI::App app{"pictutor-server: lessons for a class's browsers, and the answers that come back"};
    // Exactly one subcommand must be given; its callback runs inside parse and sets status.
    app.require_subcommand(1);
    int status = 0;
    server::add_publish_command(app, status);
    server::add_teacher_command(app, status);
    server::add_results_command(app, status);
    server::add_serve_command(app, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Asking for help also arrives here as an exception; exit prints the text and gives 0 for
        // it, or an error's own code.
        return app.exit(e);
    }
    return status;
}
