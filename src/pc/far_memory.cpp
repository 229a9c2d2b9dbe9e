#include "pc/far_memory.h"

#include <cassert>
#include <cstring>

namespace pc {

// The event record is reached through a plain pointer into these words, so they must be bare
// 16-bit cells that the hardware stores whole.
static_assert(sizeof(std::atomic<std::uint16_t>) == 2, "a prefix word is two bytes");
static_assert(std::atomic<std::uint16_t>::is_always_lock_free, "prefix words are stored without a lock");

namespace {
constexpr std::size_t psp_bytes = 256;
constexpr std::uint16_t first_routine_offset = 0x100;
constexpr std::uint16_t routine_spacing = 0x10;
}  // namespace

far_memory::far_memory() {
    for (auto& w : psp_) w.store(0);
    psp_[0].store(0x20CD);     // INT 20h, the old way back to DOS
    psp_[0x40].store(0x0D00);  // command tail: length 0, then the carriage return
}

namespace {
std::uint8_t psp_byte(const std::array<std::atomic<std::uint16_t>, 128>& words, std::size_t offset) {
    const std::uint16_t w = words[offset / 2].load();
    return static_cast<std::uint8_t>((offset % 2 == 0) ? (w & 0xFF) : (w >> 8));
}
}  // namespace

std::uint16_t far_memory::peek(far_address at) const {
    if (at.segment == psp_segment) {
        const std::size_t off = at.offset;
        if (off >= psp_bytes) return 0;
        if (off % 2 == 0) return psp_[off / 2].load();
        // An odd address straddles two words; a byte past the prefix reads as 0.
        const std::uint8_t lo = psp_byte(psp_, off);
        const std::uint8_t hi = (off + 1 < psp_bytes) ? psp_byte(psp_, off + 1) : 0;
        return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    if (at.segment == data_segment) {
        std::lock_guard lock(mutex_);
        std::uint16_t value = 0;
        for (int i = 0; i < 2; ++i) {
            const std::size_t off = std::size_t{at.offset} + static_cast<std::size_t>(i);
            for (const data_block& b : data_) {
                if (off >= b.offset && off < b.offset + b.size) {
                    const auto* bytes = static_cast<const std::uint8_t*>(b.host);
                    value = static_cast<std::uint16_t>(value | (bytes[off - b.offset] << (8 * i)));
                    break;
                }
            }
        }
        return value;
    }
    return 0;
}

void far_memory::poke(far_address at, std::uint16_t value) {
    // Only the prefix is writable: the program's data blocks are constant tables.
    if (at.segment != psp_segment) return;
    const std::size_t off = at.offset;
    if (off >= psp_bytes) return;
    if (off % 2 == 0) {
        psp_[off / 2].store(value);
        return;
    }
    // Odd address: the low byte goes into the high half of one word, the high byte into the
    // low half of the next (dropped past the end of the prefix).
    auto& first = psp_[off / 2];
    first.store(static_cast<std::uint16_t>((first.load() & 0x00FF) | ((value & 0xFF) << 8)));
    if (off + 1 < psp_bytes) {
        auto& second = psp_[off / 2 + 1];
        second.store(static_cast<std::uint16_t>((second.load() & 0xFF00) | (value >> 8)));
    }
}

void* far_memory::resolve(far_address at, std::size_t size) {
    if (at.segment == psp_segment) {
        if (std::size_t{at.offset} + size > psp_bytes) return nullptr;
        return reinterpret_cast<unsigned char*>(psp_.data()) + at.offset;
    }
    if (at.segment == data_segment) {
        std::lock_guard lock(mutex_);
        for (const data_block& b : data_) {
            if (at.offset >= b.offset && std::size_t{at.offset} + size <= b.offset + b.size) {
                // Handed out for reading; the blocks are the program's constant tables.
                auto* bytes = static_cast<unsigned char*>(const_cast<void*>(b.host));
                return bytes + (at.offset - b.offset);
            }
        }
    }
    return nullptr;
}

far_address far_memory::data_address(const void* block, std::size_t size) {
    assert(block != nullptr);
    std::lock_guard lock(mutex_);
    for (const data_block& b : data_) {
        if (b.host == block) {
            assert(size <= b.size && "a data block grew after it was mapped");
            return {data_segment, b.offset};
        }
    }
    const std::size_t offset = next_data_offset_;
    assert(offset + size <= 0x10000 && "the data segment is full");
    data_.push_back({block, size, static_cast<std::uint16_t>(offset)});
    const std::size_t next = offset + ((size + 1) & ~std::size_t{1});  // keep blocks word-aligned
    next_data_offset_ = static_cast<std::uint16_t>(next < 0x10000 ? next : 0xFFFE);
    return {data_segment, static_cast<std::uint16_t>(offset)};
}

far_address far_memory::code_address(far_routine routine) {
    assert(routine != nullptr);
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    while (index < code_.size() && code_[index] != routine) ++index;
    if (index == code_.size()) code_.push_back(routine);
    const std::size_t offset = first_routine_offset + routine_spacing * index;
    assert(offset <= 0xFFFF && "the code segment is full");
    return {code_segment, static_cast<std::uint16_t>(offset)};
}

far_routine far_memory::routine_at(far_address at) const {
    if (at.segment != code_segment || at.offset < first_routine_offset) return nullptr;
    const std::size_t rel = at.offset - first_routine_offset;
    if (rel % routine_spacing != 0) return nullptr;
    std::lock_guard lock(mutex_);
    const std::size_t index = rel / routine_spacing;
    return index < code_.size() ? code_[index] : nullptr;
}

}  // namespace pc
