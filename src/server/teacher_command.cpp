// `teacher add`: a teacher's sign-in, the password read from standard input (not shown on a
// terminal) and stored only as an argon2id hash.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <sodium.h>

#include "server/commands.h"
#include "server/site_paths.h"
#include "server/store/passwords.h"

namespace server {

namespace {

// Registers a subcommand whose callback stores or replaces one account in the chosen store.
// Parsing fills a static options object; the callback then checks the name, reads the password,
// checks its length, hashes it and only after that opens the store. The plain text is overwritten
// once the hash exists, and again at the end for the paths that failed earlier. The outcome
// reaches the caller through its status: 0 when stored, 1 when refused or failed.
constexpr std::size_t shortest_password = 8;
constexpr std::size_t longest_password = 1024;

struct teacher_options {
    std::string name;
    store_options store;
};

// One line of standard input with the terminal's echo off; false when there is none.
bool read_password(std::string& password) {
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios before{};
    if (terminal) {
        std::cerr << "Password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &before);
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ended = false;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n') {
            ended = true;
            break;
        }
        // One byte past the limit is kept, so that add_teacher can tell 1025 bytes from 1024; the
        // rest of the line is read and dropped.
        if (password.size() <= longest_password) password += static_cast<char>(c);
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::cerr << '\n';
    }
    // With CR LF line ends the CR would otherwise be hashed as part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return ended || !password.empty();
}

// Counts the bytes that do not continue a UTF-8 character: é is 0xC3 0xA9, and 0xA9 & 0xC0 is
// 0x80, so the pair counts once.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

int add_teacher(const teacher_options& options) {
    if (!is_teacher_name(options.name)) {
        std::cerr << "pictutor-server: not a teacher's name: 1 to 64 of A-Z, a-z, 0-9, _, -, . and @\n";
        return 1;
    }
    std::string password;
    const bool read = read_password(password);
    int status = 0;
    if (!read || password.empty()) {
        std::cerr << "pictutor-server: no password (one line on standard input)\n";
        status = 1;
    } else if (password.size() > longest_password) {
        std::cerr << "pictutor-server: the password is longer than " << longest_password << " bytes\n";
        status = 1;
    } else if (characters(password) < shortest_password) {
        std::cerr << "pictutor-server: the password is shorter than " << shortest_password << " characters\n";
        status = 1;
    }
    if (status == 0) {
        try {
            const std::string hashed = hash_password(password);
            // Wiped before the store is opened, so the early return below needs no wipe of its
            // own; the one at the end covers a refused password and a throw from hash_password.
            sodium_memzero(password.data(), password.size());
            const auto store = open_for_command(options.store);
            if (!store) return 1;
            const bool added = store->set_teacher(options.name, hashed);
            std::cout << (added ? "Added teacher " : "Replaced the password of teacher ") << options.name << " in "
                      << store->where() << ".\n";
        } catch (const std::exception& e) {
            std::cerr << "pictutor-server: the teacher was not stored: " << e.what() << '\n';
            status = 1;
        }
    }
    sodium_memzero(password.data(), password.size());
    return status;
}

}  // namespace

CLI::App* add_teacher_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("teacher", "The teachers who may sign in to the server");
    cmd->require_subcommand(1);
    auto* add = cmd->add_subcommand("add", "Add a teacher, or give one a new password (read from standard input)");
    // Static because CLI11 keeps references to these fields and runs the callback while parsing,
    // after this function has returned.
    static teacher_options options;
    options = teacher_options{};
    add->add_option("NAME", options.name, "the teacher's sign-in name")->required();
    add_store_options(*add, options.store);
    add->footer("The password is one line of standard input, at least 8 characters; on a terminal it is not\n"
                "shown. Only its argon2id hash is stored. A new password ends the teacher's open sessions.");
    add->callback([&status] { status = add_teacher(options); });
    return cmd;
}

}  // namespace server
