// SHA-256, for a lesson's identity: the same bytes give the same digest on the desktop and in
// the browser's build, which has no crypto library of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pictutor {

class sha256 {
public:
    sha256();
    void add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();
    // finish() as 64 lower-case hex digits.
    std::string finish_hex();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

}  // namespace pictutor
