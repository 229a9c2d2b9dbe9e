// The program segment prefix, word access, and the far addresses of data blocks and routines.
#include "pc/far_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using pc::far_address;
using pc::far_memory;

constexpr std::uint16_t psp = far_memory::psp_segment;
constexpr std::uint16_t data = far_memory::data_segment;
// The code segment lies 0x10 paragraphs above the prefix. At 16 bytes each that is 256 bytes,
// exactly the prefix's length.
constexpr std::uint16_t code = far_memory::code_segment;

// Reads the even word that holds the byte and picks one half, the high one for an odd offset. For
// 0x81 the word at 0x80 is 0x0D00, and its high half is 0x0D.
std::uint8_t psp_byte(const far_memory& mem, unsigned offset) {
    const std::uint16_t w = mem.peek({psp, static_cast<std::uint16_t>(offset & ~1u)});
    return static_cast<std::uint8_t>((offset & 1u) ? (w >> 8) : (w & 0xFF));
}

TEST(FarMemoryPrefix, HoldsInt20AndAnEmptyCommandTailAndNothingElse) {
    const far_memory mem;
    // Goes through all 256 bytes, so a stray value anywhere in the prefix fails, not only a wrong
    // one at the known offsets.
    for (unsigned off = 0; off < 256; ++off) {
        SCOPED_TRACE("byte " + std::to_string(off));
        std::uint8_t expected = 0;
        if (off == 0) expected = 0xCD;     // INT
        if (off == 1) expected = 0x20;     // 20h
        if (off == 0x80) expected = 0x00;  // tail length
        if (off == 0x81) expected = 0x0D;  // tail ends with CR
        EXPECT_EQ(psp_byte(mem, off), expected);
    }
}

TEST(FarMemoryPrefix, PokedWordsAreSeenThroughPeekAndTheWordArray) {
    far_memory mem;
    mem.poke({psp, 0xC0}, 0x0004);
    mem.poke({psp, 0xC2}, 0xBEEF);
    mem.poke({psp, 0xFE}, 0x1234);  // last word of the prefix
    EXPECT_EQ(mem.peek({psp, 0xC0}), 0x0004);
    EXPECT_EQ(mem.peek({psp, 0xC2}), 0xBEEF);
    // The array counts words, so the index is half the offset: 0xC0 becomes 0x60, and 0xFE becomes
    // 0x7F, the last one.
    EXPECT_EQ(mem.psp_words()[0x60].load(), 0x0004);
    EXPECT_EQ(mem.psp_words()[0x61].load(), 0xBEEF);
    EXPECT_EQ(mem.psp_words()[0x7F].load(), 0x1234);
    // Neighbours untouched.
    EXPECT_EQ(mem.peek({psp, 0xBE}), 0);
    EXPECT_EQ(mem.peek({psp, 0xC4}), 0);
}

TEST(FarMemoryPrefix, OddAddressesStraddleTwoWordsLittleEndian) {
    far_memory mem;
    mem.poke({psp, 0xC0}, 0x2211);
    mem.poke({psp, 0xC2}, 0x4433);
    // From 0xC0 the bytes are 11 22 33 44, so the word at 0xC1 takes 22 as its low half and 33 as
    // its high half.
    EXPECT_EQ(mem.peek({psp, 0xC1}), 0x3322);
    // 0xBB goes to 0xC1 and 0xAA to 0xC2, so each of the two words changes in one half and keeps
    // the other.
    mem.poke({psp, 0xC1}, 0xAABB);
    EXPECT_EQ(mem.peek({psp, 0xC0}), 0xBB11);
    EXPECT_EQ(mem.peek({psp, 0xC2}), 0x44AA);
    // The last byte of the prefix: the high half falls outside and reads as 0.
    mem.poke({psp, 0xFE}, 0x7766);
    EXPECT_EQ(mem.peek({psp, 0xFF}), 0x0077);
}

TEST(FarMemoryPrefix, AddressesPastThePrefixAreUnmapped) {
    far_memory mem;
    mem.poke({psp, 0x100}, 0x5555);  // one past the end must not wrap onto word 0
    mem.poke({psp, 0xFFFE}, 0x5555);
    EXPECT_EQ(mem.peek({psp, 0x100}), 0);
    // The first word still holds the bytes CD 20, so the write at 0x100 was dropped and did not
    // wrap.
    EXPECT_EQ(mem.peek({psp, 0x0000}), 0x20CD);
    mem.poke({0x0001, 0xC0}, 0x5555);  // another segment
    EXPECT_EQ(mem.peek({0x0001, 0xC0}), 0);
    EXPECT_EQ(mem.peek({psp, 0xC0}), 0);
}

TEST(FarMemoryResolve, BoundsAcrossThePrefixAndDataBlocks) {
    far_memory mem;
    // `resolve` hands out a pointer to the block itself, not to a copy, so the block has to live
    // as long as such addresses are used.
    static const std::uint16_t block[5] = {1, 2, 3, 4, 5};  // 10 bytes
    const far_address at = mem.data_address(block, sizeof block);
    auto* psp_base = reinterpret_cast<unsigned char*>(mem.psp_words());
    auto* block_base = reinterpret_cast<unsigned char*>(const_cast<std::uint16_t*>(block));

    struct row {
        const char* name;
        far_address at;
        std::size_t size;
        void* expected;
    };
    // The whole range must fit, not just its start: 0xF8 + 8 is 0x100 and fits, 0xF9 + 8 is one
    // too many. In the ten-byte block, 4 + 6 fits and 4 + 7 does not. Addresses in the code
    // segment stand for routines and resolve to no memory.
    const row rows[] = {
        {"event record", {psp, 0xC0}, 8, psp_base + 0xC0},
        {"whole prefix", {psp, 0x00}, 256, psp_base},
        {"ends on the last byte", {psp, 0xF8}, 8, psp_base + 0xF8},
        {"one byte past the end", {psp, 0xF9}, 8, nullptr},
        {"starts past the end", {psp, 0x100}, 1, nullptr},
        {"whole data block", at, 10, block_base},
        {"inside the data block", {data, static_cast<std::uint16_t>(at.offset + 4)}, 6, block_base + 4},
        {"past the data block", {data, static_cast<std::uint16_t>(at.offset + 4)}, 7, nullptr},
        {"before the data block", {data, static_cast<std::uint16_t>(at.offset - 2)}, 2, nullptr},
        {"code segment", {code, 0x100}, 2, nullptr},
        {"unknown segment", {0x1234, 0}, 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mem.resolve(r.at, r.size), r.expected);
    }
}

TEST(FarMemoryData, BlocksGetDistinctEvenOffsetsFrom0x200AndAreDeduplicated) {
    far_memory mem;
    static const std::uint8_t odd[3] = {0x11, 0x22, 0x33};
    static const std::uint16_t words[2] = {0xA1B2, 0xC3D4};
    const far_address a = mem.data_address(odd, sizeof odd);
    const far_address b = mem.data_address(words, sizeof words);
    EXPECT_EQ(a, (far_address{data, 0x0200}));
    EXPECT_EQ(b, (far_address{data, 0x0204}));  // 3 bytes rounded up to 4
    // Asking again for a block gives its first address and uses up no new offsets.
    EXPECT_EQ(mem.data_address(odd, sizeof odd), a);
    EXPECT_EQ(mem.data_address(words, sizeof words), b);
}

TEST(FarMemoryData, BlocksReadAsLittleEndianWordsAndIgnoreWrites) {
    far_memory mem;
    static const std::uint8_t odd[3] = {0x11, 0x22, 0x33};
    static const std::uint16_t words[2] = {0xA1B2, 0xC3D4};
    const far_address a = mem.data_address(odd, sizeof odd);
    const far_address b = mem.data_address(words, sizeof words);
    EXPECT_EQ(mem.peek(a), 0x2211);
    EXPECT_EQ(mem.peek({data, static_cast<std::uint16_t>(a.offset + 2)}), 0x0033);  // pad byte reads 0
    // The third byte, 0x33, is the low half. The high half is the padding that rounds the block up
    // to an even length.
    EXPECT_EQ(mem.peek(b), 0xA1B2);
    EXPECT_EQ(mem.peek({data, static_cast<std::uint16_t>(b.offset + 2)}), 0xC3D4);
    EXPECT_EQ(mem.peek({data, static_cast<std::uint16_t>(b.offset + 4)}), 0);  // past the last block
    // Writes to data blocks are dropped. The array is const, so a write that reached it would be
    // undefined behaviour.
    mem.poke(b, 0x0000);
    EXPECT_EQ(words[0], 0xA1B2);
    EXPECT_EQ(mem.peek(b), 0xA1B2);
}

// The tests use only the addresses of these two and never call them.
void routine_one(pc::cpu_regs& r) { r.ax = 1; }
void routine_two(pc::cpu_regs& r) { r.ax = 2; }

TEST(FarMemoryCode, RoutinesGetParagraphSpacedOffsetsAndAreFoundAgain) {
    far_memory mem;
    const far_address one = mem.code_address(routine_one);
    const far_address two = mem.code_address(routine_two);
    EXPECT_EQ(one, (far_address{code, 0x0100}));
    // One paragraph, 16 bytes, after the first, however long the routine is.
    EXPECT_EQ(two, (far_address{code, 0x0110}));
    EXPECT_EQ(mem.code_address(routine_one), one);
    EXPECT_EQ(mem.routine_at(one), &routine_one);
    EXPECT_EQ(mem.routine_at(two), &routine_two);
    // The code segment is the prefix's plus 0x10 paragraphs: the handler relies on it.
    EXPECT_EQ(code, psp + 0x10);
}

TEST(FarMemoryCode, AddressesThatHoldNoRoutine) {
    far_memory mem;
    const far_address one = mem.code_address(routine_one);
    // Only the exact address handed out counts. 0x0108 lies within the first routine's slot of
    // 0x0100 to 0x010F, but is not rounded down to it.
    const far_address rows[] = {
        {code, 0x0120},                    // next slot, not handed out
        {code, 0x0108},                    // inside a slot
        {code, 0x00F0},                    // below the first slot
        {data, one.offset},                // right offset, wrong segment
        {psp, one.offset},
    };
    for (const far_address& at : rows) {
        SCOPED_TRACE(std::to_string(at.segment) + ":" + std::to_string(at.offset));
        EXPECT_EQ(mem.routine_at(at), nullptr);
    }
}

}  // namespace
