// Little-endian 16-bit words, as every lesson file stores them.
#pragma once

#include <cstdint>
#include <string>

namespace pictutor {

inline std::int16_t read_le16(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline void append_le16(std::string& out, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

}  // namespace pictutor
