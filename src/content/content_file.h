// Opening the lesson's content files, and the one way the program ends when one is missing.
#pragma once

#include <string>

#include "screen/platform.h"

namespace pictutor {

// "<stem><extension>" from a stem field that may lack its NUL: at most capacity - 1 characters
// of it are used. The machine's file rule (DOS's 8.3 cut) applies when the file is opened.
std::string content_file_name(const char* stem, std::size_t stem_capacity, const char* extension);

// "cant open file " on the console, then the end of the program with status 1.
[[noreturn]] void cant_open_file();

// fopen, ending the program when the file cannot be opened.
stream* open_content_file(const std::string& name, const char* mode);

}  // namespace pictutor
