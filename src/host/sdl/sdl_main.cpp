// pictutor: the lesson program, started in the lesson's folder; no options. The lesson folder holds
// no configuration: a class server for the answer records is the user's or the machine's pictutor.conf.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/sdl/sdl_host.h"

int main() {
    // Console text also goes to stdout; a closed reader must not end the lesson.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) folder = ".";
    return host::run_desktop(folder);
}
