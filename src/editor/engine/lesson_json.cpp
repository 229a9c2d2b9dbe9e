/*
 * Turns lesson data into JSON text for the editor's page, and the page's edits back into the bytes
 * a lesson is stored as. Going out, code page 850 bytes and decoded records become UTF-8 strings
 * in a JSON value that keeps its keys in insertion order, and `dumped` makes the text. Coming
 * back, box records are parsed, checked field by field and laid over their old bytes, so what the
 * page did not edit survives. boxes_json and dat_of_boxes are one such pair, text_as_utf8 and
 * text_as_cp850_file another. The functions share no changing state, so calls to them need no
 * order.
 */
#include "editor/engine/lesson_json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "content/help.h"
#include "content/lesson_format.h"
#include "content/lesson_model/box_reach.h"
#include "content/lesson_model/screen_layout.h"
#include "host/common/cp850_text.h"
#include "kit/diagnostics.h"
#include "kit/lesson_check.h"
#include "kit/picture_import.h"
#include "pc/code_page.h"
#include "pc/content_files.h"
#include "pc/dos_names.h"

namespace editor {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Every byte as its character, control bytes included: names and texts go to the page whole.
std::string utf8_of(std::string_view cp850) {
    std::string out;
    out.reserve(cp850.size());
    // The cast matters where char is signed: byte 0x84 would otherwise arrive as a negative number
    // instead of 132.
    for (char c : cp850) out += pc::cp850_as_utf8(static_cast<unsigned char>(c));
    return out;
}

// Compact text on one line. The `replace` handler puts U+FFFD in place of bytes that are not
// UTF-8; the library's default would throw on them, and file names and check messages come from
// outside.
std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Two lower-case digits a byte, high half first: 0x1F gives "1f". bytes_of_hex reads it back.
std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Takes digits of either case and gives nothing for an odd length or a character that is no hex
// digit. Empty input is valid and gives an empty string, so callers must test the optional and not
// the length. "4a" is 4 * 16 + 10 = 74.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

const char* reach_name(pictutor::box_reach r) {
    switch (r) {
        case pictutor::box_reach::clickable: return "clickable";
        case pictutor::box_reach::no_inside: return "no_inside";
        case pictutor::box_reach::outside_cursor: return "outside_cursor";
        case pictutor::box_reach::hidden: return "hidden";
    }
    // Reached just when the value is none of the enumerators, so the page still gets a word it
    // knows.
    return "no_inside";
}

const char* leads_name(pictutor::walk_exit::kind k) {
    switch (k) {
        case pictutor::walk_exit::kind::questions: return "questions";
        case pictutor::walk_exit::kind::image_set: return "image_set";
        case pictutor::walk_exit::kind::back_up: return "back_up";
        case pictutor::walk_exit::kind::walked: return "walked";
    }
    return "questions";
}

// A name of the folder: UTF-8 as it is, any other name read as code page 850.
std::string folder_name_utf8(const std::string& name) {
    // All or nothing: a single byte that starts no whole character sends the entire name through
    // code page 850, so one name never mixes the two readings.
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = pc::utf8_character_length(std::string_view(name).substr(i));
        if (n == 0) return utf8_of(name);
        i += n;
    }
    return name;
}

json optional_name(const std::optional<std::string>& name) {
    // A missing file becomes JSON null, which the page can tell from a file with a name.
    return name ? json(folder_name_utf8(*name)) : json(nullptr);
}

// Where a record's fields lie in its 40 bytes.
constexpr std::size_t name_bytes = sizeof pictutor::boxdata::boxname;
// The name takes 15 bytes, so the four edge words start at 15 and the subbox word at 23; `oldname`
// fills the 15 bytes from 25 to the end. The assertion stops the build if the structure's fields
// no longer add up to the record size.
constexpr std::size_t edges_at = name_bytes;
constexpr std::size_t subbox_at = edges_at + 8;
static_assert(subbox_at + 2 + sizeof pictutor::boxdata::oldname == pictutor::boxdata_bytes);

// Writes a 16-bit word low byte first: -2 is 0xFFFE and is stored as FE FF. The value must already
// fit, since the narrowing drops higher bits without a word, and `record` must reach past `at +
// 1`.
void put_word(std::string& record, std::size_t at, int value) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    record[at] = static_cast<char>(v & 0xFF);
    record[at + 1] = static_cast<char>(v >> 8);
}

bool fits_word(const json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 32767;
    const auto n = v.get<std::int64_t>();
    return n >= -32768 && n <= 32767;
}

}  // namespace

std::optional<std::string> dos_stem(std::string_view box_name) {
    const auto cut = pc::dos_short_name(box_name);
    if (!cut) return std::nullopt;
    // Upper case makes names that differ just in case give one key, which walk_json relies on to
    // group boxes by the file they open.
    return pc::dos_upper(*cut);
}

// Works in two passes. The first builds the sets and notes in `openers` which box opens which
// file; the second can then mark clashes, which may lie between boxes of different sets. One entry
// is pushed for each walked set, so an index into `walk.image_sets` is also the index into `sets`.
std::string walk_json(const pictutor::lesson_walk& walk) {
    json sets = json::array();
    // The files each DOS name is opened by, to find two boxes that open one file by two names.
    struct opener {
        std::size_t set, record;
        std::string name;
    };
    // Keyed by the short name with its extension, so a .PAL and a .QUE of the same stem do not
    // count as one file. The map's sorting also puts the clashes in order of file name.
    std::map<std::string, std::vector<opener>> openers;
    for (std::size_t i = 0; i < walk.image_sets.size(); ++i) {
        const auto& set = walk.image_sets[i];
        json boxes = json::array();
        // Record 0 is left out, so a box's place in the array is its record number less one; look
        // boxes up by `record`, not by position.
        for (std::size_t r = 1; r < set.records.size() && r < pictutor::boxlist_records; ++r) {
            const pictutor::boxdata& box = set.records[r];
            const std::string stem = pictutor::box_stem(box.boxname);
            json b;
            b["record"] = r;
            b["name"] = utf8_of(stem);
            const auto cut = dos_stem(stem);
            // Both are needed: a box that opens files may still have a name with no DOS short
            // form, and `*cut` may be read just when `cut` holds a value.
            const bool opens = pictutor::box_opens_files(box) && cut;
            const std::string ext = box.subbox == 1 ? ".PAL" : ".QUE";
            b["opens"] = opens ? json(utf8_of(*cut + ext)) : json(nullptr);
            b["kind"] = box.subbox == 1 ? "image_set" : "questions";
            b["x1b"] = box.x1b;
            b["y1b"] = box.y1b;
            b["x2b"] = box.x2b;
            b["y2b"] = box.y2b;
            // `reach` may be shorter than the records; such a box has none of these three keys.
            if (r < set.reach.size()) {
                const auto& reach = set.reach[r];
                b["reach"] = reach_name(reach.reach);
                b["hidden_by"] = reach.reach == pictutor::box_reach::hidden ? json(reach.hidden_by) : json(nullptr);
                b["overlapping"] = reach.overlapping;
            }
            // Set before the exits are searched, so these keys are present even for a box that has
            // no exit. `found` is different: it appears just when an exit matches.
            b["leads_to"] = nullptr;
            b["target"] = nullptr;
            b["que"] = nullptr;
            for (const auto& exit : set.exits)
                if (exit.record == r) {
                    b["leads_to"] = leads_name(exit.leads_to);
                    if (exit.target >= 0) b["target"] = exit.target;
                    b["que"] = optional_name(exit.que);
                    // A negative target means no walked set. With a valid one, `found` is the
                    // palette file that set was found under; otherwise it is the question file, if
                    // there is one.
                    if (exit.target >= 0 && static_cast<std::size_t>(exit.target) < walk.image_sets.size())
                        b["found"] = optional_name(walk.image_sets[static_cast<std::size_t>(exit.target)].pal);
                    else
                        b["found"] = optional_name(exit.que);
                }
            b["clash"] = false;
            // The name is kept uncut and in code page 850, because the clash test compares what
            // the boxes say, not what DOS made of it.
            if (opens) openers[*cut + ext].push_back({i, r, stem});
            boxes.push_back(std::move(b));
        }
        json files;
        files["pal"] = optional_name(set.pal);
        files["dat"] = optional_name(set.dat);
        files["pic"] = optional_name(set.pic);
        files["hlp"] = optional_name(set.hlp);
        json s;
        s["stem"] = utf8_of(set.stem);
        s["depth"] = set.depth;
        s["parent"] = set.parent;
        s["files"] = std::move(files);
        s["dat_error"] = set.dat_error;
        s["boxes"] = std::move(boxes);
        sets.push_back(std::move(s));
    }
    json clashes = json::array();
    for (const auto& [file, by] : openers) {
        std::set<std::string> names;
        // BUTTERFLY1 and BUTTERFLY2 both open BUTTERFL.QUE under two names and clash; "Cat" and
        // "CAT" fold into one name and do not.
        for (const opener& o : by) names.insert(pc::dos_upper(o.name));
        if (names.size() < 2) continue;  // one name (in any case) opening its own file
        json c;
        c["opens"] = utf8_of(file);
        c["boxes"] = json::array();
        for (const opener& o : by) {
            c["boxes"].push_back({{"image_set", o.set}, {"record", o.record}, {"name", utf8_of(o.name)}});
            // Needs a reference: a copy would take the mark and leave the box in `sets` unchanged.
            // `sets` must not be moved into the answer before this is done.
            for (auto& b : sets[o.set]["boxes"])
                if (b["record"] == o.record) b["clash"] = true;
        }
        clashes.push_back(std::move(c));
    }
    json files = json::array();
    for (const auto& f : walk.files) files.push_back(folder_name_utf8(f));
    json out;
    out["image_sets"] = std::move(sets);
    out["files"] = std::move(files);
    out["clashes"] = std::move(clashes);
    return dumped(out);
}

std::string boxes_json(std::string_view dat_bytes) {
    json records = json::array();
    // Integer division: 85 bytes hold 2 whole records, and the 5 left over go out as `trailing`.
    const std::size_t whole = dat_bytes.size() / pictutor::boxdata_bytes;
    const auto decoded = pictutor::decode_boxes(dat_bytes);
    for (std::size_t i = 0; i < whole && i < decoded.size(); ++i) {
        const pictutor::boxdata& box = decoded[i];
        json r;
        // Counts from 0 and keeps record 0, unlike walk_json, because dat_of_boxes needs the
        // complete list to write the file again.
        r["record"] = i;
        r["name"] = utf8_of(pictutor::box_stem(box.boxname));
        r["x1b"] = box.x1b;
        r["y1b"] = box.y1b;
        r["x2b"] = box.x2b;
        r["y2b"] = box.y2b;
        r["kind"] = box.subbox == 1 ? "image_set" : "questions";
        // `kind` folds every value but 1 into questions, so the number itself is given too.
        r["subbox"] = box.subbox;
        // Carries the bytes the other fields do not show, such as those after the name's NUL and
        // in `oldname`. Without it an edited file would lose them.
        r["raw"] = hex_of(dat_bytes.substr(i * pictutor::boxdata_bytes, pictutor::boxdata_bytes));
        records.push_back(std::move(r));
    }
    json out;
    out["records"] = std::move(records);
    // When nothing is left over the start equals the size, which substr allows and answers with an
    // empty view.
    out["trailing"] = hex_of(dat_bytes.substr(whole * pictutor::boxdata_bytes));
    return dumped(out);
}

// Checks and builds record by record and stops at the first fault, so the caller gets a complete
// file or nothing. Messages count records from 0, as boxes_json does. The page's list decides the
// number and order of records; `old_dat` supplies just the bytes after them.
std::optional<std::string> dat_of_boxes(std::string_view text, std::string_view old_dat, std::string& error) {
    // The `false` turns exceptions off: bad text comes back as a discarded value.
    const json given = json::parse(text, nullptr, false);
    if (given.is_discarded()) {
        error = "the records are not JSON";
        return std::nullopt;
    }
    const json* records = &given;
    // For 85 old bytes the remainder is 5, so the copy starts at 80. The page's own `trailing`, if
    // given, replaces it, even with an empty string.
    std::string trailing(old_dat.substr(old_dat.size() - old_dat.size() % pictutor::boxdata_bytes));
    if (given.is_object()) {
        if (!given.contains("records")) {
            error = "no records";
            return std::nullopt;
        }
        records = &given["records"];
        if (given.contains("trailing")) {
            const auto bytes = given["trailing"].is_string() ? bytes_of_hex(given["trailing"].get<std::string>()) : std::nullopt;
            if (!bytes) {
                error = "trailing is not hex";
                return std::nullopt;
            }
            trailing = *bytes;
        }
    }
    if (!records->is_array()) {
        error = "the records are not a list";
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const json& r = (*records)[i];
        const std::string at = "record " + std::to_string(i) + ": ";
        if (!r.is_object() || !r.contains("name") || !r["name"].is_string()) {
            error = at + "no name";
            return std::nullopt;
        }
        // Converted before its length is measured, because the limit counts stored bytes: an
        // accented letter takes two bytes in UTF-8 but one in code page 850.
        const auto name = host::utf8_to_cp850(r["name"].get<std::string>());
        if (!name) {
            error = at + "the name has characters code page 850 lacks";
            return std::nullopt;
        }
        // One byte of the field stays free for the closing NUL. A NUL inside the name would end it
        // early when it is read again.
        if (name->size() > name_bytes - 1 || name->find('\0') != std::string::npos) {
            error = at + "a name holds at most 14 characters";
            return std::nullopt;
        }
        // Must come before the `get<int>` calls below, which rely on the edges being present and
        // in range.
        for (const char* edge : {"x1b", "y1b", "x2b", "y2b"})
            if (!r.contains(edge) || !fits_word(r[edge])) {
                error = at + edge + " is not a whole number from -32768 to 32767";
                return std::nullopt;
            }
        const std::string kind = r.contains("kind") && r["kind"].is_string() ? r["kind"].get<std::string>() : "";
        if (kind != "image_set" && kind != "questions") {
            error = at + "kind is image_set or questions";
            return std::nullopt;
        }
        std::string record;
        // A missing or null `raw` marks a new record, built from blanks; one that is given must be
        // exactly a whole record, since the writes below use fixed offsets.
        if (r.contains("raw") && !r["raw"].is_null()) {
            const auto raw = r["raw"].is_string() ? bytes_of_hex(r["raw"].get<std::string>()) : std::nullopt;
            if (!raw || raw->size() != pictutor::boxdata_bytes) {
                error = at + "raw is not 40 bytes in hex";
                return std::nullopt;
            }
            record = *raw;
        } else {
            record = pictutor::encode_boxdata(pictutor::make_boxdata("", 0, 0, 0, 0, 0));
        }
        // The name field: left as it was when the name is the same; otherwise the new name and
        // its NUL over the start, the bytes after them as they were.
        char field[name_bytes + 1] = {};
        std::memcpy(field, record.data(), name_bytes);
        // Reads the old name through box_stem, as boxes_json did, so the comparison is with the
        // name the page was shown.
        if (pictutor::box_stem(reinterpret_cast<const char(&)[name_bytes]>(field)) != *name) {
            std::memcpy(record.data(), name->data(), name->size());
            record[name->size()] = '\0';
        }
        put_word(record, edges_at, r["x1b"].get<int>());
        put_word(record, edges_at + 2, r["y1b"].get<int>());
        put_word(record, edges_at + 4, r["x2b"].get<int>());
        put_word(record, edges_at + 6, r["y2b"].get<int>());
        // Any subbox value but 1 asks questions: a question box keeps the one it had.
        const auto old_subbox = static_cast<std::int16_t>(static_cast<std::uint8_t>(record[subbox_at]) |
                                                          static_cast<std::uint8_t>(record[subbox_at + 1]) << 8);
        // An old value of 7 stays 7 for questions, and an old 1 becomes 0, as 1 would still mean
        // an image set. For an image set the word is 1 whatever it was.
        if (kind == "image_set") put_word(record, subbox_at, 1);
        else if (old_subbox == 1) put_word(record, subbox_at, 0);
        out += record;
    }
    return out + trailing;
}

std::string text_as_utf8(std::string_view cp850) {
    std::string plain;
    plain.reserve(cp850.size());
    for (std::size_t i = 0; i < cp850.size(); ++i) {
        // Drops a CR just when an LF follows; a lone CR stays. A bare LF also stays, and
        // text_as_cp850_file will write it as CR LF, so the trip back evens out line ends.
        if (cp850[i] == '\r' && i + 1 < cp850.size() && cp850[i + 1] == '\n') continue;
        plain += cp850[i];
    }
    return utf8_of(plain);
}

// Goes through the text one UTF-8 character at a time and decides line ends before looking up the
// code page, so CR and LF of a pair are not converted as plain characters.
text_back text_as_cp850_file(std::string_view utf8) {
    text_back out;
    // The set answers whether a character was already reported; the vector in `out` keeps the
    // order, which the set would lose.
    std::set<std::string> told;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = pc::utf8_character_length(utf8.substr(i));
        if (n == 0) {
            // A byte that starts no whole character: told as the replacement character.
            if (told.insert("\xEF\xBF\xBD").second) out.missing.push_back("\xEF\xBF\xBD");
            // Moves on by one byte, so reading picks up again at the next byte that starts a
            // character.
            ++i;
            continue;
        }
        const std::string_view c = utf8.substr(i, n);
        // Advanced before the tests, so that `utf8[i]` in the CR test is the character after this
        // one.
        i += n;
        if (c == "\n") {
            out.cp850 += "\r\n";
            continue;
        }
        if (c == "\r" && i < utf8.size() && utf8[i] == '\n') continue;  // CR LF given: one line end
        if (const auto byte = pc::cp850_byte_of(c)) {
            out.cp850 += *byte;
        } else if (told.insert(std::string(c)).second) {
            out.missing.emplace_back(c);
        }
    }
    return out;
}

std::string check_json(const fs::path& folder) {
    // The report wants a stream to print to, but the findings are taken through the listener, so
    // the printed text is dropped.
    std::ostringstream ignored;
    kit::diagnostics report(ignored, true);
    json findings = json::array();
    // Joining an empty name adds the closing separator. With it "a/b/top.dat" is cut to "top.dat",
    // while a file in "a/b2" does not match folder "a/b".
    const std::string prefix = (folder / "").string();
    // Has to be set before check_lesson runs, as findings are gathered while it reports them.
    report.listen([&](const std::string& file, int line, const char* kind, const std::string& message) {
        json f;
        f["file"] = file.rfind(prefix, 0) == 0 ? file.substr(prefix.size()) : file;
        f["line"] = line;
        f["severity"] = kind;
        f["message"] = message;
        findings.push_back(std::move(f));
    });
    kit::check_lesson(folder, report);
    return dumped(findings);
}

// Checks name, picture and options before anything is written. The answer's `ok` tells the
// outcome: true with the file names, palette and errors, or false with a `message`. `rgba` must
// hold width * height * 4 bytes.
std::string import_photo_json(const fs::path& folder, std::string_view stem_utf8, const std::uint8_t* rgba, int width,
                              int height, std::string_view options_text) {
    json out;
    // Used before the success keys are set, so a failed answer holds nothing but `ok` and
    // `message`.
    const auto fail = [&](const std::string& message) {
        out["ok"] = false;
        out["message"] = message;
        return dumped(out);
    };
    const std::string stem(stem_utf8);
    // The length and plain-name tests use the code page 850 form, where one character is one byte.
    const auto stem_cp850 = host::utf8_to_cp850(stem);
    if (!stem_cp850 || stem_cp850->empty() || stem_cp850->size() > name_bytes - 1 ||
        !pc::content_files::is_plain_name(*stem_cp850 + ".pic"))
        return fail("'" + stem + "' cannot name an image set: at most 14 characters of code page 850, a plain file name");
    // The signs are tested first, and the product is taken in 64 bits: 65536 by 65536 would
    // overflow an int and could slip under the limit.
    if (width <= 0 || height <= 0 || rgba == nullptr ||
        static_cast<std::int64_t>(width) * height > kit::largest_image_pixels)
        return fail("no picture, or one too large");
    // No text means defaults throughout. Text that fails to parse gives a discarded value, which
    // is no object, so the next test catches it as well.
    const json options = options_text.empty() ? json::object() : json::parse(options_text, nullptr, false);
    if (!options.is_object()) return fail("the options are not a JSON object");

    kit::import_options how;
    static const std::map<std::string, kit::fit_mode> fits = {
        {"crop", kit::fit_mode::crop}, {"pad", kit::fit_mode::pad}, {"stretch", kit::fit_mode::stretch}};
    const std::string fit = options.value("fit", std::string("crop"));
    if (!fits.count(fit)) return fail("fit is crop, pad or stretch");
    how.fit = fits.at(fit);
    how.dither = options.value("dither", true);
    // Without this key, or with "choose", `how.palette` stays as import_options sets it up.
    if (options.contains("palette")) {
        const json& p = options["palette"];
        if (p == "default") {
            how.palette = pictutor::ega_default_palette;
        } else if (p.is_array()) {
            pictutor::palette_values fixed{};
            if (p.size() != fixed.size()) return fail("a palette has 16 values");
            for (std::size_t i = 0; i < fixed.size(); ++i) {
                if (!p[i].is_number_integer() || p[i].get<int>() < 0 || p[i].get<int>() > 63)
                    return fail("palette entry " + std::to_string(i) + " is not an EGA colour (0-63)");
                fixed[i] = static_cast<std::int16_t>(p[i].get<int>());
            }
            // Assigned after the loop, so a bad entry cannot leave a half-filled palette behind.
            how.palette = fixed;
        } else if (p != "choose") {
            return fail("palette is \"choose\", \"default\" or 16 values");
        }
    }

    // Transparent parts laid on white, as the kit reads a picture file.
    kit::rgb_image source;
    source.width = width;
    source.height = height;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    source.pixels.resize(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        const unsigned a = rgba[p * 4 + 3];
        // Weighs colour against white by alpha; the 127 rounds to nearest. Colour 100 at alpha 128
        // gives (12800 + 32385 + 127) / 255 = 177. Alpha 255 keeps the colour and alpha 0 gives
        // 255.
        for (std::size_t c = 0; c < 3; ++c)
            source.pixels[p * 3 + c] = static_cast<std::uint8_t>((rgba[p * 4 + c] * a + 255u * (255u - a) + 127u) / 255u);
    }
    const kit::imported_picture result = kit::import_picture(source, how);
    const std::string pic = stem + ".pic", pal = stem + ".pal";
    for (const auto& [name, bytes] : {std::pair{pic, pictutor::encode_bitmap(result.picture)},
                                      std::pair{pal, pictutor::encode_palette(result.palette)}}) {
        // Binary mode keeps a byte 0x0A from being widened to CR LF on Windows; an existing file
        // of that name is replaced.
        std::ofstream f(folder / name, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Writes are buffered, so a full disk may show just at the flush; without it the answer
        // could say `ok` for a file that was not stored.
        if (!f.flush()) return fail("cannot write " + name);
    }
    out["ok"] = true;
    out["pic"] = pic;
    out["pal"] = pal;
    // Sent back because the import may have chosen the colours itself.
    out["palette"] = result.palette;
    out["error"] = {{"pixel", {{"mean", result.error.pixel.mean}, {"worst", result.error.pixel.worst}}},
                    {"smoothed", {{"mean", result.error.smoothed.mean}, {"worst", result.error.smoothed.worst}}}};
    return dumped(out);
}

std::string layout_json() {
    namespace layout = pictutor::layout;
    json text;
    // A line's capacity is one more than the characters it keeps, here and for the stored lines
    // below.
    text["questionLineChars"] = pictutor::question_line_capacity - 1;
    text["questionLines"] = layout::question_lines;
    text["explanationLines"] = layout::explanation_lines;
    text["helpLineChars"] = pictutor::stored_line_capacity - 1;
    text["helpColumns"] = layout::help_columns;
    text["helpLinesRead"] = pictutor::help_table_lines;
    text["titleLineChars"] = pictutor::stored_line_capacity - 1;
    text["titleLinesRead"] = layout::title_lines_read;
    text["titleLinesShown"] = layout::title_lines_shown;
    text["titleColumns"] = layout::title_columns;
    // The help viewer's pages as it lays them out: the first, then one PgDn of a long text.
    pictutor::help_pages pages;
    // A full table gives the viewer the longest text it can hold. first_page must come before
    // page_down, as both work on the position kept in `pages`.
    pages.count = static_cast<std::int16_t>(pictutor::help_table_lines);
    const pictutor::help_page first = pictutor::first_page(pages);
    const pictutor::help_page next = pictutor::page_down(pages);
    // `end` is the line after the last one shown, so the difference is the number of lines.
    text["helpFirstPage"] = first.end - first.first;
    text["helpPage"] = next.end - next.first;
    json out;
    out["text"] = std::move(text);
    out["picture"] = {{"right", layout::picture_right}, {"bottom", layout::picture_bottom}};
    out["cursor"] = {{"right", layout::navigation_columns.high}, {"bottom", layout::navigation_rows.high}};
    // Record 0 is not offered as a box, which matches the loop in walk_json.
    out["boxes"] = pictutor::boxlist_records - 1;
    return dumped(out);
}

std::string help_pages_json(int count) {
    pictutor::help_pages p;
    // Clamped while still an int: 40000 would turn negative in 16 bits. A negative count is
    // treated as an empty text.
    p.count = static_cast<std::int16_t>(std::clamp(count, 0, static_cast<int>(pictutor::help_table_lines)));
    json out = json::array();
    const auto add = [&out](const pictutor::help_page& page) { out.push_back({{"first", page.first}, {"last", page.end}}); };
    pictutor::help_page page = pictutor::first_page(p);
    add(page);
    // `p` carries the viewer's position from call to call, so the pages must be asked for in this
    // order. Even an empty text yields the first page.
    while (page.more) {
        page = pictutor::page_down(p);
        add(page);
    }
    // One line left unshown: the page already says "No More", and PgDn steps back to bring it in.
    if (p.count > 0 && p.n == p.count - 1) add(pictutor::page_down(p));
    return dumped(out);
}

}  // namespace editor
