// Content files of the lesson folder: DOS names matched without regard to case, and the
// run time's stream modes (text mode writes CR LF line ends).
#include "pc/content_files.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>
#include <vector>

namespace pc {

namespace {

constexpr int ctrl_z = 0x1A;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

struct open_mode {
    char kind = 0;  // 'r', 'w' or 'a'
    bool update = false;
    bool text = true;
};

std::optional<open_mode> parse_mode(std::string_view mode) {
    if (mode.empty()) return std::nullopt;
    open_mode m;
    m.kind = mode[0];
    if (m.kind != 'r' && m.kind != 'w' && m.kind != 'a') return std::nullopt;
    bool binary = false;
    bool text = false;
    for (char c : mode.substr(1)) {
        if (c == '+' && !m.update)
            m.update = true;
        else if (c == 'b' && !binary && !text)
            binary = true;
        else if (c == 't' && !binary && !text)
            text = true;
        else
            return std::nullopt;
    }
    m.text = !binary;
    return m;
}

}  // namespace

// ---- dos_stream ----

dos_stream::dos_stream(std::FILE* file, bool text, bool readable, bool writable)
    : file_(file), text_(text), readable_(readable), writable_(writable) {
    assert(file_ != nullptr);
}

dos_stream::~dos_stream() { close(); }

int dos_stream::close() {
    if (file_ == nullptr) return -1;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0 ? 0 : -1;
}

int dos_stream::getc() {
    if (file_ == nullptr || !readable_) return -1;
    if (pushed_back_ >= 0) {
        const int c = pushed_back_;
        pushed_back_ = -1;
        return c;
    }
    if (at_ctrl_z_) return -1;
    const int c = std::fgetc(file_);
    if (c == EOF) return -1;
    if (!text_) return c;
    if (c == ctrl_z) {
        at_ctrl_z_ = true;
        return -1;
    }
    if (c == '\r') {
        const int next = std::fgetc(file_);
        if (next == '\n') return '\n';
        if (next != EOF) std::ungetc(next, file_);
    }
    return c;
}

int dos_stream::ungetc(int c) {
    if (c < 0 || file_ == nullptr || !readable_ || pushed_back_ >= 0) return -1;
    pushed_back_ = c & 0xFF;
    return pushed_back_;
}

std::size_t dos_stream::read(void* into, std::size_t size, std::size_t count) {
    if (file_ == nullptr || !readable_ || size == 0 || count == 0) return 0;
    assert(into != nullptr);
    if (count > static_cast<std::size_t>(-1) / size) return 0;
    auto* bytes = static_cast<unsigned char*>(into);
    const std::size_t wanted = size * count;
    std::size_t got = 0;
    if (text_) {
        while (got < wanted) {
            const int c = getc();
            if (c < 0) break;
            bytes[got++] = static_cast<unsigned char>(c);
        }
    } else {
        if (pushed_back_ >= 0) {
            bytes[got++] = static_cast<unsigned char>(pushed_back_);
            pushed_back_ = -1;
        }
        got += std::fread(bytes + got, 1, wanted - got, file_);
    }
    // A trailing partial item has been taken from the stream but does not count.
    return got / size;
}

std::size_t dos_stream::write(const void* from, std::size_t size, std::size_t count) {
    if (file_ == nullptr || !writable_ || size == 0 || count == 0) return 0;
    assert(from != nullptr);
    if (count > static_cast<std::size_t>(-1) / size) return 0;
    const auto* bytes = static_cast<const unsigned char*>(from);
    const std::size_t total = size * count;
    if (!text_) return std::fwrite(bytes, 1, total, file_) / size;
    std::size_t done = 0;
    for (; done < total; ++done) {
        if (bytes[done] == '\n' && std::fputc('\r', file_) == EOF) break;
        if (std::fputc(bytes[done], file_) == EOF) break;
    }
    return done / size;
}

void dos_stream::write_text(std::string_view text) { write(text.data(), 1, text.size()); }

// ---- content_files ----

content_files::content_files(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool content_files::is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

std::optional<std::filesystem::path> content_files::find(std::string_view name) const {
    if (!is_plain_name(name)) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path exact = folder_ / std::string(name);
    if (std::filesystem::is_regular_file(exact, ec)) return exact;

    std::vector<std::string> matches;
    std::filesystem::directory_iterator it(folder_, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (!same_ignoring_case(entry, name)) continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) matches.push_back(std::move(entry));
    }
    if (matches.empty()) return std::nullopt;
    // Several names that differ only in case: the choice must not depend on directory order.
    return folder_ / *std::min_element(matches.begin(), matches.end());
}

std::unique_ptr<dos_stream> content_files::open(std::string_view name, std::string_view mode) {
    if (!is_plain_name(name)) return nullptr;
    const auto m = parse_mode(mode);
    if (!m) return nullptr;

    const auto match = find(name);
    std::filesystem::path path;
    const char* host_mode = nullptr;
    switch (m->kind) {
        case 'r':
            if (!match) return nullptr;
            path = *match;
            host_mode = m->update ? "r+b" : "rb";
            break;
        case 'a':
            path = match ? *match : folder_ / std::string(name);
            host_mode = m->update ? "a+b" : "ab";
            break;
        default:  // 'w'
            path = match ? *match : folder_ / std::string(name);
            host_mode = m->update ? "w+b" : "wb";
            break;
    }
    // Line ends are translated by dos_stream, so the host file is always opened in binary.
    std::FILE* file = std::fopen(path.c_str(), host_mode);
    if (file == nullptr) return nullptr;
    const bool readable = m->kind == 'r' || m->update;
    const bool writable = m->kind != 'r' || m->update;
    return std::make_unique<dos_stream>(file, m->text, readable, writable);
}

}  // namespace pc
