/*
 * Brings file names to the form DOS compared: host_name_as_cp850() turns a folder's name into code
 * page 850 bytes, dos_short_name() cuts to 8.3, and dos_upper() folds case through a table built
 * at compile time. The last two work byte by byte, so a UTF-8 name has to be converted first.
 */
#include "pc/dos_names.h"

#include <array>

#include "pc/code_page.h"

namespace pc {

namespace {

// Small letter and capital, as code page 850 places them.
constexpr std::pair<unsigned char, unsigned char> accented_pairs[] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F}, {0x87, 0x80},
    {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7}, {0x8D, 0xDE}, {0x91, 0x92},
    {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA}, {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5},
    {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9}, {0xA4, 0xA5}, {0xC6, 0xC7}, {0xD0, 0xD1}, {0xD5, 'I'},
    {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED},
};

constexpr std::array<unsigned char, 256> make_upper_table() {
    std::array<unsigned char, 256> t{};
    // Identity first, so that a byte without a capital maps to itself.
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 'A');
    for (const auto& [small, capital] : accented_pairs) t[small] = capital;
    return t;
}

constexpr std::array<unsigned char, 256> upper_table = make_upper_table();

constexpr std::size_t name_limit = 8;
constexpr std::size_t extension_limit = 3;

}  // namespace

unsigned char dos_upper(unsigned char c) { return upper_table[c]; }

std::string dos_upper(std::string_view cp850_name) {
    std::string out(cp850_name);
    // Plain char may be signed: without the cast, 0x82 could turn into a huge index.
    for (char& c : out) c = static_cast<char>(upper_table[static_cast<unsigned char>(c)]);
    return out;
}

// LESSON-ONE.TEXT becomes LESSON-O.TEX, and a lone trailing dot is dropped; an empty name gives an
// empty string, not nullopt.
std::optional<std::string> dos_short_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == 0) return std::nullopt;
    if (dot == std::string_view::npos) return std::string(name.substr(0, name_limit));
    const std::string_view extension = name.substr(dot + 1);
    if (extension.find('.') != std::string_view::npos) return std::nullopt;
    std::string out(name.substr(0, std::min(dot, name_limit)));
    if (!extension.empty()) {
        out += '.';
        out += extension.substr(0, extension_limit);
    }
    return out;
}

std::string host_name_as_cp850(std::string_view host_name) {
    std::string out;
    out.reserve(host_name.size());
    for (std::size_t i = 0; i < host_name.size();) {
        const std::size_t n = utf8_character_length(host_name.substr(i));
        const auto byte = n == 0 ? std::nullopt : cp850_byte_of(host_name.substr(i, n));
        // One character without a byte gives up the whole conversion, so the result is never a mix
        // of both encodings.
        if (!byte) return std::string(host_name);
        out += *byte;
        i += n;
    }
    return out;
}

}  // namespace pc
