// An image set's boxes as a teacher writes them, one a line (NAME LEFT TOP RIGHT BOTTOM
// sub|question, in the picture's pixels), and the records of STEM.dat made from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/diagnostics.h"

namespace kit {

// The bytes of STEM.dat for the box text `source`: record 0 (naming `stem`, over the whole
// picture) and a record for each box. Problems are reported under `file`; nothing when there
// were errors. `boxes` is the number of boxes read; `box_lines`, when given, gets the line of
// each box's record in turn.
std::optional<std::string> box_records_of_text(std::string_view source, const std::string& file, const std::string& stem,
                                               diagnostics& report, int& boxes, std::vector<int>* box_lines = nullptr);

}  // namespace kit
