/*
 * Turns typed text into one CSV field: the apostrophe goes on first, so that the quoting test and
 * the doubling of quotes then see the final text.
 */
#include "kit/csv_field.h"

#include <string_view>

namespace kit {

std::string csv_field(const std::string& typed) {
    const bool formula_like = !typed.empty() && std::string_view("=+-@\t\r").find(typed.front()) != std::string_view::npos;
    const std::string text = formula_like ? "'" + typed : typed;
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace kit
