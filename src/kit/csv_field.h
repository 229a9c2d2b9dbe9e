// One field of a CSV file (RFC 4180) as the kit's results and the class server write it.
#pragma once

#include <string>

namespace kit {

// Quoted when it holds a comma, a quote or a line end, quotes doubled. A name is what a student
// typed: one a spreadsheet would take for a formula gets a leading apostrophe, so that it opens
// as the text it is.
std::string csv_field(const std::string& typed);

}  // namespace kit
