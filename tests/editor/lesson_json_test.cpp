// The lesson as the editor's page gets it and gives it back: box records byte for byte, texts
// between UTF-8 and code page 850, the walk's DOS names and clashes, the check, photo import.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "editor/engine/lesson_json.h"
#include "editor/engine/screen_preview.h"
#include "support/lesson_builder.h"

namespace {

using json = nlohmann::json;
using testing_support::box;
using testing_support::box_record;
using testing_support::lesson_folder;

// Two records whose bytes the page does not edit are not zero: the name field's bytes after
// its NUL, the oldname field, and seven bytes after the last whole record.
std::string odd_dat() {
    // Offsets follow the 40-byte record: name at 0 to 14, the edges as 16-bit values at 15, 17, 19
    // and 21, the two bytes behind `kind` at 23, oldname at 25 to 39. The replacements keep each
    // length, so the whole string is 40 + 40 + 7 = 87 bytes; the offsets used in the tests below
    // rest on that.
    std::string first = box_record({"BIRDS", 10, 20, 110, 120, 0});
    first.replace(6, 9, "\x01junk\xff\x80zz", 9);      // after "BIRDS\0"
    first.replace(25, 15, "OLD NAME \x82t\xe9\x01\x02\x03", 15);
    std::string second = box_record({"CAF\x90", -5, 0, 300, 199, 1});
    second[39] = '\x7f';
    second[23] = 1;
    return first + second + "partial";
}

// Plays the page's part: the records go out as JSON, `edit` changes them, and they come back
// together with the old file, from which the bytes the page does not edit can be kept. A refusal
// is reported with its reason, and the empty string returned then makes the caller's comparison
// fail too.
std::string edited(const std::string& dat, const std::function<void(json&)>& edit) {
    json records = json::parse(editor::boxes_json(dat));
    edit(records);
    std::string error;
    const auto out = editor::dat_of_boxes(records.dump(), dat, error);
    EXPECT_TRUE(out.has_value()) << error;
    return out.value_or("");
}

TEST(BoxRecords, AnUnchangedRecordIsItsOldFortyBytes) {
    const std::string dat = odd_dat();
    const json records = json::parse(editor::boxes_json(dat));
    ASSERT_EQ(records["records"].size(), 2u);
    EXPECT_EQ(records["records"][0]["name"], "BIRDS");
    EXPECT_EQ(records["records"][1]["name"], "CAFÉ");
    EXPECT_EQ(records["records"][1]["kind"], "image_set");
    EXPECT_EQ(records["records"][1]["x1b"], -5);
    EXPECT_EQ(edited(dat, [](json&) {}), dat);
    // Records alone (no `trailing`): the old file's trailing bytes stay.
    std::string error;
    // Here the bare array is passed instead of the object that holds it, so both shapes must be
    // accepted.
    EXPECT_EQ(editor::dat_of_boxes(records["records"].dump(), dat, error).value_or(""), dat) << error;
}

TEST(BoxRecords, AnEditChangesOnlyTheBytesOfWhatItEdits) {
    const std::string dat = odd_dat();
    // Lays `bytes` over the old file at an absolute offset without changing its length, so
    // comparing with the result also proves that each other byte stayed. The second record's
    // fields need 40 added.
    const auto with = [&](std::size_t at, std::string_view bytes) {
        std::string out = dat;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    // Edges are little-endian: 300 is 0x012C, written 2C 01, and -2 is FE FF. A shorter name
    // writes its letters and one NUL and no more: OWL over BIRDS gives O W L 00 S 00, with the
    // junk still behind. Expected bytes that hold a NUL are built with an explicit length, since a
    // plain literal would stop at it. After the first record is removed, the second must still
    // have its own odd bytes, though its index is now 0.
    const struct {
        const char* what;
        std::function<void(json&)> edit;
        std::string expected;
    } cases[] = {
        {"an edge", [](json& j) { j["records"][0]["x2b"] = 300; }, with(19, std::string("\x2c\x01", 2))},
        {"a negative edge", [](json& j) { j["records"][0]["y1b"] = -2; }, with(17, "\xfe\xff")},
        {"a shorter name", [](json& j) { j["records"][0]["name"] = "OWL"; }, with(0, std::string("OWL\0", 4))},
        {"a name in code page 850", [](json& j) { j["records"][0]["name"] = "ÉTÉ"; }, with(0, std::string("\x90T\x90\0", 4))},
        {"a question box made an image set", [](json& j) { j["records"][0]["kind"] = "image_set"; },
         with(23, std::string("\x01\0", 2))},
        {"an image set made a question box", [](json& j) { j["records"][1]["kind"] = "questions"; },
         with(40 + 23, std::string("\0\0", 2))},
        {"a record added", [](json& j) {
             // This record comes without a `raw` key, so it has no old bytes to keep. It must go
             // after the last whole record and before the seven trailing bytes.
             j["records"].push_back({{"name", "NEW"}, {"x1b", 1}, {"y1b", 2}, {"x2b", 30}, {"y2b", 40}, {"kind", "questions"}});
         },
         dat.substr(0, 80) + box_record({"NEW", 1, 2, 30, 40, 0}) + "partial"},
        {"a record removed", [](json& j) { j["records"].erase(0); }, dat.substr(40)},
        {"the trailing bytes dropped", [](json& j) { j["trailing"] = ""; }, dat.substr(0, 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(edited(dat, c.edit), c.expected);
    }
}

// Quotes, backslashes and control bytes in a name are escaped, and the name comes back whole.
TEST(BoxRecords, NamesOfAnyBytesGoThroughJson) {
    // Byte 0xFF is the no-break space in code page 850, hence U+00A0 in the JSON. It must turn
    // back into 0xFF, not into an ordinary space.
    const std::string dat = box_record({"Q\"\\\x01\x7f\xff", 1, 1, 50, 50, 0});
    const std::string text = editor::boxes_json(dat);
    const json records = json::parse(text);
    EXPECT_EQ(records["records"][0]["name"], "Q\"\\\x01\x7f\u00a0");
    EXPECT_EQ(edited(dat, [](json&) {}), dat);
    // A null `raw` is accepted, unlike the short or non-hex strings refused further down.
    EXPECT_EQ(edited(dat, [](json& j) { j["records"][0]["raw"] = nullptr; }), dat);
}

TEST(BoxRecords, AQuestionBoxKeepsItsOwnSubboxValue) {
    // 7 is neither of the values 0 and 1 that the other records use. Moving an edge must not
    // flatten it to 0, although the page sees only the word in `kind`.
    std::string dat = box_record({"ODD", 1, 1, 50, 50, 7});
    EXPECT_EQ(edited(dat, [](json& j) { j["records"][0]["x1b"] = 2; }).substr(23, 2), std::string("\x07\0", 2));
}

TEST(BoxRecords, RecordsThatCannotBeWrittenAreRefused) {
    const std::string dat = odd_dat();
    const json good = json::parse(editor::boxes_json(dat));
    // The limits behind these cases: the name field has 15 bytes and one is needed for the NUL, so
    // 14 characters fit; an edge is a signed 16-bit value, so 40000 is past 32767; `raw` is 80 hex
    // digits for 40 bytes. The 64-bit edge is 2^64 - 1, which would pass as -1 if it were narrowed
    // before the range check.
    const struct {
        const char* what;
        std::function<void(json&)> edit;
    } cases[] = {
        {"a character code page 850 lacks", [](json& j) { j["records"][0]["name"] = "EURO€"; }},
        {"a name of 15 characters", [](json& j) { j["records"][0]["name"] = "ABCDEFGHIJKLMNO"; }},
        {"an edge beyond 16 bits", [](json& j) { j["records"][0]["x1b"] = 40000; }},
        {"an edge not whole", [](json& j) { j["records"][0]["x1b"] = 1.5; }},
        {"an edge of 64 bits", [](json& j) { j["records"][0]["x1b"] = std::uint64_t{18446744073709551615u}; }},
        {"no such kind", [](json& j) { j["records"][0]["kind"] = "link"; }},
        {"raw bytes cut short", [](json& j) { j["records"][0]["raw"] = "00ff"; }},
        {"raw bytes not hex", [](json& j) { j["records"][0]["raw"] = std::string(80, 'g'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that a refusal can come only from this case's edit.
        json records = good;
        c.edit(records);
        std::string error;
        EXPECT_FALSE(editor::dat_of_boxes(records.dump(), dat, error).has_value());
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // Text that does not parse must also give an empty result, not an exception that reaches the
    // caller.
    EXPECT_FALSE(editor::dat_of_boxes("{not json", dat, error).has_value());
}

TEST(LessonText, CodePage850AndLineEndsBothWays) {
    const struct {
        std::string cp850, utf8;
    } cases[] = {
        {"caf\x82\r\nni\xa4o\r\n", "café\nniño\n"},
        {"\\Q2\r\n\xab half\r\n", "\\Q2\n½ half\n"},
        {"no end", "no end"},
        {"\r\n\r\n", "\n\n"},
    };
    // One table serves both directions because its line ends are all CR LF on the DOS side. Text
    // without a final line end must not gain one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(editor::text_as_utf8(c.cp850), c.utf8);
        const editor::text_back back = editor::text_as_cp850_file(c.utf8);
        EXPECT_EQ(back.cp850, c.cp850);
        EXPECT_TRUE(back.missing.empty());
    }
    // CR LF typed stays one line end.
    EXPECT_EQ(editor::text_as_cp850_file("a\r\nb").cp850, "a\r\nb");
}

TEST(LessonText, CharactersTheCodePageLacksAreLeftOutAndNamedOnce) {
    // The euro sign occurs twice but is listed once, and the list follows first appearance. The
    // spaces around a dropped character stay, which leaves the double spaces in the result.
    const editor::text_back back = editor::text_as_cp850_file("5 € or ☃, € again\n");
    EXPECT_EQ(back.cp850, "5  or ,  again\r\n");
    EXPECT_EQ(back.missing, (std::vector<std::string>{"€", "☃"}));
    // The literal is split because `\xffb` would be read as a single escape. A lone 0xFF is not
    // valid UTF-8; it is dropped and still counts as one missing entry.
    const editor::text_back broken = editor::text_as_cp850_file("a\xff" "b");
    EXPECT_EQ(broken.cp850, "ab");
    EXPECT_EQ(broken.missing.size(), 1u);
}

TEST(LessonWalk, BoxesSayWhatDosOpensAndAClashIsFound) {
    lesson_folder dir("walk-json");
    // Both BUTTERFLY names are ten characters and cut to eight become BUTTERFL, so the two boxes
    // open the same files. The third name is in code page 850, while its file below is named in
    // UTF-8 with a lower-case extension; the walk has to match the two.
    dir.boxes("TOP", {{"BUTTERFLY1", 10, 10, 100, 100, 1}, {"BUTTERFLY2", 110, 10, 200, 100, 1}, {"CAF\x90", 10, 110, 100, 190, 0}});
    dir.boxes("BUTTERFL", {});
    dir.write("CAF\xc3\x89.que", "\\Q1\r\nA?\r\n");
    editor::screen_previewer previewer(dir.path());
    const json walk = json::parse(editor::walk_json(previewer.walk()));
    const json& top = walk["image_sets"][0];
    EXPECT_EQ(top["stem"], "TOP");
    ASSERT_EQ(top["boxes"].size(), 3u);
    EXPECT_EQ(top["boxes"][0]["name"], "BUTTERFLY1");
    // `opens` is the upper-case name DOS asks for, while `que` and `files` give the name as it
    // stands in the folder.
    EXPECT_EQ(top["boxes"][0]["opens"], "BUTTERFL.PAL");
    EXPECT_EQ(top["boxes"][0]["leads_to"], "image_set");
    EXPECT_EQ(top["boxes"][0]["reach"], "clickable");
    // The first box has already led to this image set, so the second is reported as `walked` and
    // the set is not entered again.
    EXPECT_EQ(top["boxes"][1]["leads_to"], "walked");
    EXPECT_EQ(top["boxes"][2]["name"], "CAFÉ");
    EXPECT_EQ(top["boxes"][2]["opens"], "CAFÉ.QUE");
    EXPECT_EQ(top["boxes"][2]["que"], "CAFÉ.que");
    EXPECT_EQ(top["boxes"][2]["clash"], false);
    // The set's stem is the full name from the box that led there; only its files carry the
    // shortened one.
    EXPECT_EQ(walk["image_sets"][1]["stem"], "BUTTERFLY1");
    EXPECT_EQ(walk["image_sets"][1]["files"]["pal"], "BUTTERFL.pal");
    ASSERT_EQ(walk["clashes"].size(), 1u);
    EXPECT_EQ(walk["clashes"][0]["opens"], "BUTTERFL.PAL");
    EXPECT_EQ(walk["clashes"][0]["boxes"].size(), 2u);
    EXPECT_EQ(top["boxes"][0]["clash"], true);
    EXPECT_EQ(top["boxes"][1]["clash"], true);
    EXPECT_EQ(editor::dos_stem("BUTTERFLY1").value_or(""), "BUTTERFL");
    EXPECT_EQ(editor::dos_stem("birds").value_or(""), "BIRDS");
}

TEST(LessonCheck, FindingsNameTheFileInTheFolder) {
    lesson_folder dir("check-json");
    dir.write("intro.txt", "Title\r\n");
    // The box leads to an image set for which this test writes no files, so the check has
    // something to report.
    dir.boxes("TOP", {{"GONE", 10, 10, 100, 100, 1}});
    const json findings = json::parse(editor::check_json(dir.path()));
    ASSERT_TRUE(findings.is_array());
    bool named_gone = false;
    for (const json& f : findings) {
        EXPECT_TRUE(f["line"].is_number_integer());
        EXPECT_TRUE(f["severity"] == "error" || f["severity"] == "warning") << f;
        // The folder's own path must not appear in `file`.
        EXPECT_EQ(f["file"].get<std::string>().find(dir.path().string()), std::string::npos) << f;
        named_gone = named_gone || f["message"].get<std::string>().find("GONE") != std::string::npos;
    }
    EXPECT_TRUE(named_gone) << findings;
}

TEST(PhotoImport, WritesAPictureAndPaletteTheProgramReads) {
    lesson_folder dir("import-json");
    constexpr int w = 64, h = 48;
    // Four bytes a pixel, row by row: x = 1, y = 2 starts at (2 * 64 + 1) * 4 = 516. The largest
    // values are 63 * 4 = 252 and 47 * 5 = 235, so neither gradient wraps around in its byte.
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[static_cast<std::size_t>((y * w + x) * 4)];
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = 128;
            p[3] = 255;
        }
    const json answer = json::parse(
        editor::import_photo_json(dir.path(), "GARDEN", rgba.data(), w, h, R"({"fit":"pad","palette":"default","dither":false})"));
    ASSERT_EQ(answer["ok"], true) << answer;
    const auto picture = pictutor::decode_bitmap(dir.read("GARDEN.pic"));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, pictutor::picture_width);
    EXPECT_EQ(picture->height, pictutor::picture_height);
    const std::string pal = dir.read("GARDEN.pal");
    // The size is settled first, so that the decoding below works on a whole palette.
    ASSERT_EQ(pal.size(), pictutor::palette_bytes);
    // The EGA's own palette asked for, and its light and dark entries already where the
    // program wants them: written as it is.
    EXPECT_EQ(pictutor::decode_palette(pal, pictutor::palette_values{}), pictutor::ega_default_palette);
    EXPECT_EQ(answer["palette"], json(pictutor::ega_default_palette));
    // A smooth gradient cannot be met exactly with so few colours, so the mean error is above
    // zero, and a worst pixel cannot be below the mean.
    EXPECT_GT(answer["error"]["pixel"]["mean"].get<double>(), 0.0);
    EXPECT_GE(answer["error"]["pixel"]["worst"].get<double>(), answer["error"]["pixel"]["mean"].get<double>());

    // The pixels are the same good ones as above, so each refusal is due to the stem or the
    // options. The list ending in 64 has the right length of 16, but EGA palette values are six
    // bits, 0 to 63. A stem with `../` would lead out of the lesson folder.
    const struct {
        const char* stem;
        const char* options;
    } refused[] = {
        {"GARDEN", R"({"fit":"zoom"})"},
        {"GARDEN", R"({"palette":[1,2,3]})"},
        {"GARDEN", R"({"palette":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,64]})"},
        {"GARDEN", R"({"palette":"bright"})"},
        {"../GARDEN", "{}"},
        {"", "{}"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.stem) + " " + c.options);
        // A refusal is still an answer in JSON with `ok` false, so the caller can parse the result
        // either way.
        const json no = json::parse(editor::import_photo_json(dir.path(), c.stem, rgba.data(), w, h, c.options));
        EXPECT_EQ(no["ok"], false);
    }
}

}  // namespace
