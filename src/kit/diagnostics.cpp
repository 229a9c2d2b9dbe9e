#include "kit/diagnostics.h"

#include "kit/kit_files.h"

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
    if (listener_) listener_(file, line, kind, message);
    if (quiet_) return;
    // Names and texts come from the teacher's files: never a byte a terminal would act on.
    out_ << shown(file);
    if (line > 0) out_ << ':' << line;
    out_ << ": " << kind << ": " << shown(message) << '\n';
}

}  // namespace kit
