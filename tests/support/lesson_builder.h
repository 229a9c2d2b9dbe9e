// Writes small lesson folders for tests: box records, palettes, pictures and text files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "content/lesson_format.h"

namespace testing_support {

struct box {
    std::string name;
    std::int16_t x1, y1, x2, y2;
    std::int16_t subbox;  // 1: opens the image set `name`
};

// One 40-byte record as the .dat file stores it.
inline std::string box_record(const box& b) {
    return pictutor::encode_boxdata(pictutor::make_boxdata(b.name, b.x1, b.y1, b.x2, b.y2, b.subbox));
}

class lesson_folder {
public:
    explicit lesson_folder(const std::string& tag) {
        dir_ = std::filesystem::temp_directory_path() /
               ("pictutor-test-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~lesson_folder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    lesson_folder(const lesson_folder&) = delete;
    lesson_folder& operator=(const lesson_folder&) = delete;

    const std::filesystem::path& path() const { return dir_; }

    void write(const std::string& name, std::string_view bytes) const {
        std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    // The boxes of an image set; record 0 is written first and is never offered as a box.
    // The image set's palette, picture and help are written too when it has none yet: the EGA
    // palette, a picture of colour 0 and a one-line help text.
    void boxes(const std::string& stem, const std::vector<box>& boxes_after_record0) const {
        std::string bytes = box_record({"record0", 0, 0, 639, 349, 0});
        for (const box& b : boxes_after_record0) bytes += box_record(b);
        write(stem + ".dat", bytes);
        if (!exists(stem + ".pal"))
            write(stem + ".pal", pictutor::encode_palette(pictutor::ega_default_palette));
        if (!exists(stem + ".pic")) write(stem + ".pic", blank_picture());
        if (!exists(stem + ".hlp")) write(stem + ".hlp", "Help for " + stem + "\r\n");
    }

    // A 321 x 201 picture of colour 0 in the graphics driver's bitmap layout.
    static std::string blank_picture() {
        return pictutor::encode_bitmap({pictutor::picture_width, pictutor::picture_height,
                                        std::vector<std::uint8_t>(pictutor::picture_width * pictutor::picture_height, 0)});
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
};

}  // namespace testing_support
