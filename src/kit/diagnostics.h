// What the kit reports about a lesson's files: "FILE:LINE: error|warning: message", as
// compilers do, so that editors and scripts can take the reports in.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace kit {

class diagnostics {
public:
    explicit diagnostics(std::ostream& out, bool quiet = false) : out_(out), quiet_(quiet) {}

    // `line` 0 means the file as a whole.
    void error(const std::string& file, int line, const std::string& message);
    void warning(const std::string& file, int line, const std::string& message);

    // Each report is also given here as it is made, also when quiet (the editor lists them).
    using listener = std::function<void(const std::string& file, int line, const char* kind, const std::string& message)>;
    void listen(listener l) { listener_ = std::move(l); }

    int errors() const { return errors_; }
    int warnings() const { return warnings_; }
    // The command's exit status: 0 clean or warnings only, 1 with errors.
    int status() const { return errors_ > 0 ? 1 : 0; }

private:
    void report(const std::string& file, int line, const char* kind, const std::string& message);

    std::ostream& out_;
    bool quiet_;
    listener listener_;
    int errors_ = 0;
    int warnings_ = 0;
};

}  // namespace kit
