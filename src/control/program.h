// The program's entry as the machine loads it: program state back to its load-time values, then main.
#pragma once

namespace pictutor {

// Runs one whole run of the program on the bound machine (see screen/platform.h).
void run_program();

}  // namespace pictutor
