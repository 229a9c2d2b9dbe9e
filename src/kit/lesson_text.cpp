#include "kit/lesson_text.h"

#include <fstream>
#include <iterator>

#include "host/common/cp850_text.h"

namespace kit {

std::optional<std::string> text_as_cp850(std::string_view utf8) { return host::utf8_to_cp850(utf8); }

std::string cp850_as_text(std::string_view cp850) { return host::cp850_to_utf8(cp850); }

bool read_whole_file(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return false;  // a folder opens, and fails at its first read
    }
    return !in.bad();
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace kit
