// Segmented addresses for the few things the program hands over as far addresses: the program
// segment prefix, the cursor bitmaps and the button-release handler.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pc {

struct far_address {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    friend bool operator==(far_address, far_address) = default;
};

// The registers a routine called with a far call finds on entry.
struct cpu_regs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, cflag = 0, flags = 0;
    std::uint16_t cs = 0, ds = 0, es = 0, ss = 0;
};

using far_routine = void (*)(cpu_regs& regs);

class far_memory {
public:
    // Where DOS put the program: its prefix, then its code 0x10 paragraphs later, then its data.
    static constexpr std::uint16_t psp_segment = 0x0B6A;
    static constexpr std::uint16_t code_segment = psp_segment + 0x10;
    static constexpr std::uint16_t data_segment = 0x1C43;

    far_memory();

    // The 256 bytes of the program segment prefix, as 128 words written and read whole.
    std::atomic<std::uint16_t>* psp_words() { return psp_.data(); }

    // Word access at any mapped address; reads of unmapped memory give 0, writes are dropped.
    std::uint16_t peek(far_address at) const;
    void poke(far_address at, std::uint16_t value);
    // A pointer to `size` bytes of mapped memory at `at`, or nullptr.
    void* resolve(far_address at, std::size_t size);

    // The far address of a block of the program's data (the cursor bitmaps), mapped on first use.
    far_address data_address(const void* block, std::size_t size);
    // The far address of a routine in the program's code, mapped on first use.
    far_address code_address(far_routine routine);
    // The routine at a code address, or nullptr.
    far_routine routine_at(far_address at) const;

private:
    struct data_block {
        const void* host;
        std::size_t size;
        std::uint16_t offset;
    };
    std::array<std::atomic<std::uint16_t>, 128> psp_;
    mutable std::mutex mutex_;
    std::vector<data_block> data_;
    std::vector<far_routine> code_;  // offset = 0x100 + 0x10 * index
    std::uint16_t next_data_offset_ = 0x0200;
};

}  // namespace pc
