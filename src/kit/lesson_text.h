// The kit's side of text: lesson files hold code page 850, authors write UTF-8; whole files in
// and out.
#pragma once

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

bool read_whole_file(const std::filesystem::path& path, std::string& bytes);
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kit
