// A question, help or title text written in UTF-8 as the code page 850 bytes with CR LF line
// ends the program reads: what `text` and `build` both write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/text_typography.h"

namespace kit {

// Which reader the program reads the file with, and so where it cuts a line.
enum class text_kind { question, help, intro, plain };

// The width in characters of the area the program shows the text in, for wrapping: the
// question dialogue's lines, the help window's frame; 0 for a title, whose lines each have a
// place of their own, and for a plain text.
std::size_t wrap_width_of(text_kind kind);

struct text_conversion {
    std::uint64_t lines = 0;    // lines written
    std::uint64_t wrapped = 0;  // breaks made in lines too long for the area
    typographic_count replaced;
};

// Reads `in` to its end as UTF-8 and gives the code page 850 bytes to `write`, a piece at a
// time (a writer that fails says so when it is committed). Problems are reported under
// `label`; false when there were errors (what was given to `write` is then no lesson file).
// Word-processor characters become plain ones (counted in `result.replaced`); with `wrap`,
// lines too long for the area of `kind` are broken at spaces.
bool convert_to_cp850(input_file& in, const std::string& label, text_kind kind, bool wrap, diagnostics& report,
                      const std::function<void(std::string_view)>& write, text_conversion& result);

}  // namespace kit
