// The kit's side of text: lesson files hold code page 850, authors write UTF-8; whole files in
// and out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// UTF-8 as code page 850, or nothing when a character has no code page 850 form or the text
// is not UTF-8.
std::optional<std::string> text_as_cp850(std::string_view utf8);
// Code page 850 bytes as UTF-8 for the terminal.
std::string cp850_as_text(std::string_view cp850);

// The UTF-8 sequence at the start of `text`: its length (0 when no well-formed sequence starts
// there: a stray byte, a cut-off or overlong sequence) and the code point it encodes, which is
// a character unless it is a surrogate (U+D800-U+DFFF) or beyond U+10FFFF.
struct utf8_character {
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    bool is_character = false;
};
utf8_character decode_utf8(std::string_view text);

// A regular file whole, at most `max_bytes` (see kit_files.h); false when it cannot be read.
bool read_whole_file(const std::filesystem::path& path, std::string& bytes,
                     std::uint64_t max_bytes = std::uint64_t{256} * 1024 * 1024);
// Written beside the target and renamed over it (see kit_files.h); false when it cannot be.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kit
