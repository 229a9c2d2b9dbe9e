#include "kit/diagnostics.h"

namespace kit {

void diagnostics::error(const std::string& file, int line, const std::string& message) {
    ++errors_;
    report(file, line, "error", message);
}

void diagnostics::warning(const std::string& file, int line, const std::string& message) {
    ++warnings_;
    report(file, line, "warning", message);
}

void diagnostics::report(const std::string& file, int line, const char* kind, const std::string& message) {
    if (quiet_) return;
    out_ << file;
    if (line > 0) out_ << ':' << line;
    out_ << ": " << kind << ": " << message << '\n';
}

}  // namespace kit
