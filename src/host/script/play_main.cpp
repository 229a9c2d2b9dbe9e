// pictutor-play: runs the lesson program on the stand-in PC under a script of inputs and checks.
#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "host/script/script.h"
#include "host/script/script_runner.h"
#include "host/script/script_session.h"
#include "pc/bitmap_font.h"
#include "pc/folder_files.h"

namespace {

constexpr const char* usage_text =
    "usage: pictutor-play [--no-mouse] [--no-graphics] [--lesson DIR] [--timeout MS] SCRIPT\n"
    "  SCRIPT   the script file, or - for standard input\n"
    "  --no-mouse      run without a mouse driver\n"
    "  --no-graphics   run without a graphics adapter\n"
    "  --lesson DIR    the lesson folder (default: the current directory)\n"
    "  --timeout MS    bound of every wait (default 5000)\n"
    "  --record FILE   append the run's answer record to FILE as one line of JSON\n";

// The run's answer record could not be written, whatever the script's own status.
constexpr int status_record_not_written = 4;

// What parse_arguments() fills in. Options not given keep the defaults of session_options; an
// empty record_path means that no record is kept.
struct play_options {
    host::session_options session;
    std::string script_path;
    std::string record_path;
};

// Returns the status so that the parser can report and leave in one statement. A wrong command
// line shares its status with a bad script.
int usage_error(const std::string& message) {
    std::cerr << "pictutor-play: " << message << '\n' << usage_text;
    return host::status_bad_script;
}

// The number must be the whole text: "5s", " 5" and "+5" are refused, as are an empty text, a
// value too large for int, 0 and anything above host::max_wait_ms.
std::optional<int> parse_ms(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > host::max_wait_ms)
        return std::nullopt;
    return value;
}

// Nothing when the arguments are good; else the process's exit status.
std::optional<int> parse_arguments(int argc, char** argv, play_options& out) {
    bool have_script = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the value from the next argument, moving i past it, or from the text after "=".
        // The + 1 skips that sign, so this may be called only once is_option() has accepted the
        // same option. It fails only when the option is the last argument; "--timeout=" succeeds
        // with an empty value, which the caller has to judge.
        auto value_of = [&](std::string_view option, std::string& value) -> bool {
            if (arg == option) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            }
            value = std::string(arg.substr(option.size() + 1));
            return true;
        };
        // Asking for "=" right after the name keeps "--lessons" from being taken for "--lesson".
        auto is_option = [&](std::string_view option) {
            return arg == option || (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=');
        };
        // A lone "-" is one character long and so falls through as the script's name, meaning
        // standard input. After "--" even a name that begins with a dash is a script.
        if (!options_done && arg.size() > 1 && arg.front() == '-') {
            std::string value;
            if (arg == "--") {
                options_done = true;
            } else if (arg == "--help" || arg == "-h") {
                std::cout << usage_text;
                // Leaves at once: later arguments are not looked at, while a mistake before --help
                // has already been reported.
                return 0;
            } else if (arg == "--no-mouse") {
                out.session.mouse_installed = false;
            } else if (arg == "--no-graphics") {
                out.session.graphics_adapter = false;
            } else if (is_option("--lesson")) {
                if (!value_of("--lesson", value) || value.empty()) return usage_error("--lesson needs a folder");
                out.session.lesson_folder = value;
            } else if (is_option("--timeout")) {
                if (!value_of("--timeout", value)) return usage_error("--timeout needs a number of milliseconds");
                // An empty value needs no test of its own here, since parse_ms() refuses it.
                const std::optional<int> ms = parse_ms(value);
                if (!ms) {
                    return usage_error("--timeout must be 1 to " + std::to_string(host::max_wait_ms) +
                                       " milliseconds, not \"" + value + "\"");
                }
                out.session.wait_bound = std::chrono::milliseconds(*ms);
            } else if (is_option("--record")) {
                if (!value_of("--record", value) || value.empty()) return usage_error("--record needs a file");
                out.record_path = value;
            } else {
                return usage_error("unknown option \"" + std::string(arg) + "\"");
            }
            continue;
        }
        if (have_script) return usage_error("more than one script: \"" + std::string(arg) + "\"");
        out.script_path = std::string(arg);
        have_script = true;
    }
    if (!have_script) return usage_error("no script given");
    return std::nullopt;
}

std::optional<std::string> read_script(const std::string& path) {
    if (path == "-") {
        std::ostringstream text;
        text << std::cin.rdbuf();
        return text.str();
    }
    std::error_code ec;
    // A folder can be opened as a stream on Linux and would then read as an empty script, so it is
    // refused first. With an error code the call does not throw; on failure it gives false and the
    // open below decides.
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    play_options options;
    // A value means the process is done, which includes the 0 after --help.
    if (const std::optional<int> done = parse_arguments(argc, argv, options)) return *done;

    std::error_code ec;
    if (!std::filesystem::is_directory(options.session.lesson_folder, ec)) {
        std::cerr << "pictutor-play: the lesson folder \"" << options.session.lesson_folder.string()
                  << "\" is not a folder\n";
        return host::status_bad_script;
    }

    const std::string name = options.script_path == "-" ? "<stdin>" : options.script_path;
    const std::optional<std::string> text = read_script(options.script_path);
    if (!text) {
        std::cerr << "pictutor-play: cannot read the script \"" << options.script_path << "\"\n";
        return host::status_bad_script;
    }
    // The whole script is parsed before the machine is built, so a mistake in its last line is
    // reported without playing the lines before it.
    host::parse_result parsed = host::parse_script(*text, name);
    if (!parsed.parsed) {
        // The error is read unchecked: parse_script() has to set it whenever it gives no parsed
        // script.
        std::cerr << host::script_message(name, parsed.error->line, parsed.error->message) << '\n';
        return host::status_bad_script;
    }

    // A reader of standard output that goes away must not end the run: the script decides the status.
    std::signal(SIGPIPE, SIG_IGN);
    // With the signal ignored, writing to a closed pipe fails with an error that
    // console_to_stdout() does not look at, and the run goes on.
    options.session.console_sink = host::console_to_stdout;

    // The record's file is opened before the run, so that a run is not played for nothing.
    pc::unique_fd record_file;
    // Declared outside the session's block because the callback below writes to it by reference
    // while the session ends. It is read only after that block has closed, so it needs no lock.
    std::string record;
    if (!options.record_path.empty()) {
        // Appending keeps the records of earlier runs. The file is created here if it is missing,
        // so it exists even when the run then fails.
        record_file = pc::unique_fd(::open(options.record_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (!record_file) {
            std::cerr << "pictutor-play: cannot open the record file \"" << options.record_path
                      << "\": " << pc::error_text(errno) << '\n';
            return status_record_not_written;
        }
        options.session.on_record = [&record](const host::run_record& r) { record = host::record_json(r); };
    }
    try {
        int status = 0;
        {
            // The inner block is needed: closing it destroys the session before the record is
            // used. Were the session to live on to the return, the text appended below could still
            // be empty. The status is declared outside so that it outlasts the block.
            host::script_session session(options.session);
            status = host::run_script(*parsed.parsed, session, std::cerr);
        }  // the run has ended and its record is made
        if (record_file) {
            // An empty answer means success, otherwise it is the reason. A failed write replaces
            // the script's own status, even one of success.
            if (const std::string why = pc::append_whole(record_file.get(), record); !why.empty()) {
                std::cerr << "pictutor-play: the record was not written to \"" << options.record_path << "\": " << why
                          << '\n';
                return status_record_not_written;
            }
            // Closed by hand because some file systems report a failed write only at the close,
            // and a destructor could not pass that on as an exit status.
            if (record_file.reset() != 0) {
                std::cerr << "pictutor-play: the record was not written to \"" << options.record_path
                          << "\": " << pc::error_text(errno) << '\n';
                return status_record_not_written;
            }
        }
        return status;
    } catch (const pc::font_error& e) {
        // A font that cannot be loaded shares the status of a bad script. A record file opened
        // above gets no line from this run.
        std::cerr << "pictutor-play: cannot start the machine: " << e.what() << '\n';
        return host::status_bad_script;
    }
}
