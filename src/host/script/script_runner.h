// Runs a parsed script against a script session and decides the run's exit status.
#pragma once

#include <ostream>

#include "host/script/script.h"
#include "host/script/script_session.h"

namespace host {

// Exit statuses of a script run besides the program's own.
inline constexpr int status_bad_script = 2;     // usage error or a bad line; nothing was run
inline constexpr int status_script_failed = 3;  // an expectation failed, a wait timed out, input after the end

// Runs the steps in order and stops at the first failure, with "NAME:LINE: message" on `errors`
// (status_script_failed). At the end it waits once more (bounded) for the program to take the
// last input; a program still running then is switched off and the status is 0; a program that
// has ended gives its own exit status.
int run_script(const script& s, script_session& session, std::ostream& errors);

}  // namespace host
