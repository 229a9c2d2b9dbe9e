// Lesson files of random bytes and a student clicking and typing at random: the program may end
// with "cant open file ", but it never crashes, hangs or writes past its tables.
#include <random>
#include <string>

#include "program_fixture.h"

namespace {

std::string random_bytes(std::mt19937& rng, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(length(rng), '\0');
    for (char& c : out) c = static_cast<char>(byte(rng));
    return out;
}

// Text of plausible lines: question and control lines, long lines, stray line ends and Ctrl-Z.
std::string random_text(std::mt19937& rng) {
    static const std::string long_line(90, 'L');
    static const char* const pieces[] = {"\\Q1", "\\Q9", "\\Qx", "\\E", "\\X",          "\\", "text", "\r\n",
                                         "\n",   "\r",   "\x1A", "\x8D", long_line.c_str(), "",   "\t"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(0, 60);
    std::string out;
    for (int i = count(rng); i > 0; --i) out += pieces[pick(rng)];
    return out;
}

// A box whose name is one of the stems that exist, or random bytes.
std::string box_bytes(std::mt19937& rng, int boxes) {
    static const char* const names[] = {"TOP", "A", "Q1", "top", "nofile"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(names) - 1);
    std::uniform_int_distribution<int> coord(-50, 700);
    std::uniform_int_distribution<int> sub(0, 2);
    std::string out;
    for (int i = 0; i < boxes; ++i)
        out += testing_support::box_record(
            {names[pick(rng)], static_cast<std::int16_t>(coord(rng)), static_cast<std::int16_t>(coord(rng)),
             static_cast<std::int16_t>(coord(rng)), static_cast<std::int16_t>(coord(rng)),
             static_cast<std::int16_t>(sub(rng))});
    out += random_bytes(rng, 39);  // a partial record at the end
    return out;
}

class DamagedLesson : public testing_support::program_test, public ::testing::WithParamInterface<unsigned> {};

TEST_P(DamagedLesson, RandomFilesAndInputNeverCrashTheProgram) {
    std::mt19937 rng(GetParam());
    for (const char* stem : {"TOP", "A"}) {
        lesson.write(std::string(stem) + ".dat", box_bytes(rng, std::uniform_int_distribution<int>(0, 14)(rng)));
        lesson.write(std::string(stem) + ".pal", random_bytes(rng, 40));
        std::string pic = random_bytes(rng, 33000);
        if (rng() % 2 && pic.size() >= 4) pic.replace(0, 4, std::string("\x40\x01\xC8\x00", 4));
        lesson.write(std::string(stem) + ".pic", pic);
        lesson.write(std::string(stem) + ".hlp", rng() % 4 ? random_text(rng) : random_bytes(rng, 400));
    }
    lesson.write("Q1.que", random_text(rng));
    lesson.write("intro.txt", rng() % 2 ? random_text(rng) : random_bytes(rng, 300));

    start();
    session->type("Ann\rLee\r");
    session->key(0x1579);  // y: questions on
    std::uniform_int_distribution<int> x(0, 639), y(0, 349), what(0, 9);
    static const std::uint16_t keys[] = {pc::key::enter,  pc::key::page_down, pc::key::up, pc::key::left,
                                         pc::key::right, 0x1579 /* y */,      0x316E /* n */};
    for (int step = 0; step < 60 && !session->ended(); ++step) {
        session->wait_idle();
        const int w = what(rng);
        if (w < 6)
            session->click(w < 4 ? pc::mouse_button::left : pc::mouse_button::right, x(rng), y(rng));
        else
            session->key(keys[static_cast<std::size_t>(rng() % std::size(keys))]);
    }
    session->wait_idle();
    if (session->ended()) {
        const std::optional<int> status = session->status();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(*status == 0 || *status == 1) << "status " << *status << "\n" << console();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DamagedLesson, ::testing::Range(1u, 41u));

}  // namespace
