// The names the server's addresses are made of: a lesson's, a teacher's, and what a file's name
// says it holds.
#pragma once

#include <string>
#include <string_view>

namespace server {

// A lesson's name in its address /NAME/: 1 to 64 of A-Z, a-z, 0-9, "_" and "-"; never one the
// server keeps for its own pages and questions.
inline bool is_lesson_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name == "teacher" || name == "api" || name == "healthz") return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// A teacher's sign-in name: the same letters, and "." and "@" for an address.
inline bool is_teacher_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == '@'))
            return false;
    return true;
}

// What the browser is told a file of the site is; the lesson's own files are bytes the page
// reads, never shown or run.
inline std::string content_type_for(std::string_view path) {
    const auto ends = [path](std::string_view end) {
        return path.size() >= end.size() && path.substr(path.size() - end.size()) == end;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

}  // namespace server
