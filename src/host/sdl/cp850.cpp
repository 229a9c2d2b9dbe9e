#include "host/sdl/cp850.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace host::cp850 {

namespace {

// One conversion direction. iconv descriptors keep state, so each call holds the lock.
class converter {
public:
    converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw unavailable(std::string("no conversion from ") + from + " to " + to + ": " +
                                    std::strerror(errno));
        }
    }
    ~converter() { iconv_close(cd_); }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    // Converts `in`; at input it cannot convert, skips as many bytes as `skip` says and goes on.
    template <class Skip>
    std::string convert(std::string_view in, Skip skip) {
        std::lock_guard lock(mutex_);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        std::array<char, 256> chunk{};
        char* in_ptr = const_cast<char*>(in.data());
        std::size_t in_left = in.size();
        while (in_left > 0) {
            char* out_ptr = chunk.data();
            std::size_t out_left = chunk.size();
            const std::size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
            out.append(chunk.data(), chunk.size() - out_left);
            if (result != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            if (errno == EINVAL) break;  // a sequence cut off at the end
            // EILSEQ: not convertible here.
            const std::size_t n = std::min(skip(std::string_view(in_ptr, in_left)), in_left);
            in_ptr += n;
            in_left -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
    std::mutex mutex_;
};

// Length of the UTF-8 sequence at the start of `s`: its lead byte's length when the bytes that
// follow are continuation bytes, else 1, so that a broken sequence costs only its first byte.
std::size_t utf8_sequence_length(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length > s.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

converter& to_cp850() {
    static converter c("CP850", "UTF-8");
    return c;
}

converter& from_cp850() {
    static converter c("UTF-8", "CP850");
    return c;
}

}  // namespace

std::string from_utf8(std::string_view utf8) { return to_cp850().convert(utf8, utf8_sequence_length); }

std::string to_utf8(std::string_view bytes) {
    return from_cp850().convert(bytes, [](std::string_view) -> std::size_t { return 1; });
}

}  // namespace host::cp850
