// Byte layouts of the box records and palettes the lesson files hold.
#include <gtest/gtest.h>

#include <cstring>

#include "content/lesson_format.h"

namespace {

TEST(BoxRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    pictutor::boxdata b = pictutor::make_boxdata("NAME", 0x0102, -2, 0x0304, 0x7FFF, 1);
    std::memcpy(b.oldname, "OLD", 4);
    const std::string bytes = pictutor::encode_boxdata(b);
    ASSERT_EQ(bytes.size(), pictutor::boxdata_bytes);
    EXPECT_EQ(bytes.substr(0, 5), std::string("NAME\0", 5));
    const unsigned char expected[] = {0x02, 0x01, 0xFE, 0xFF, 0x04, 0x03, 0xFF, 0x7F, 0x01, 0x00};
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        SCOPED_TRACE("offset " + std::to_string(15 + i));
        EXPECT_EQ(static_cast<unsigned char>(bytes[15 + i]), expected[i]);
    }
    EXPECT_EQ(bytes.substr(25, 3), "OLD");

    unsigned char raw[pictutor::boxdata_bytes];
    std::memcpy(raw, bytes.data(), sizeof raw);
    const pictutor::boxdata back = pictutor::decode_boxdata(raw);
    EXPECT_STREQ(back.boxname, "NAME");
    EXPECT_EQ(back.x1b, 0x0102);
    EXPECT_EQ(back.y1b, -2);
    EXPECT_EQ(back.x2b, 0x0304);
    EXPECT_EQ(back.y2b, 0x7FFF);
    EXPECT_EQ(back.subbox, 1);
    EXPECT_STREQ(back.oldname, "OLD");
}

TEST(BoxRecord, LongNamesAreCutToFourteenCharacters) {
    const pictutor::boxdata b = pictutor::make_boxdata("ABCDEFGHIJKLMNOPQ", 0, 0, 0, 0, 0);
    EXPECT_STREQ(b.boxname, "ABCDEFGHIJKLMN");
}

TEST(Palette, SixteenSignedWordsLittleEndian) {
    std::array<std::int16_t, 16> pal{};
    pal[0] = 63;
    pal[15] = -1;
    const std::string bytes = pictutor::encode_palette(pal);
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 63);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[30]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[31]), 0xFF);
}

}  // namespace
