// The class list, the one thing a run keeps: never lost without the run saying so, and never
// torn when many computers append to one shared list.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/scores.h"
#include "program_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* result_line = "Ann Lee  1.00, 1.00, 100.00 ";

class ClassList : public testing_support::program_test {
protected:
    void SetUp() override {
        lesson.boxes("TOP", {{"QBOX", 220, 100, 300, 150, 0}});
        lesson.write("QBOX.que", "\\Q2\r\nWhich box?\r\n\\E\r\nThe second.\r\n");
    }

    // One right answer, a confirmed quit, and `key` at the printed-copy question; `before_quit`
    // runs just before the quit. The run's exit status.
    std::optional<int> answer_one_and_quit(std::uint16_t key_at_question, const std::function<void()>& before_quit = {}) {
        start_in_loop(true);
        click(250, 125);  // the question box
        click(380, 170);  // answer 2: right
        click(340, 170);  // go on: the file ends
        if (before_quit) before_quit();
        click(50, 10);    // "Q"
        click(100, 100);  // left button: quit
        EXPECT_EQ(console().substr(0, 48), " Would you like a printed copy of your results ?") << console();
        session->key(key_at_question);
        return finish();
    }

    std::string transcript() { return session->machine().con.transcript(); }
};

// Whatever keeps the line out of the class list, the student sees why and the line itself,
// still gets the printed copy, and the run ends with the status that says so.
TEST_F(ClassList, AResultThatCannotBeSavedIsShownAndTheRunSaysSo) {
    struct row_case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* reason;
    };
    // Where the link leads: a folder of this run beside the lesson's, so that a run that let
    // the line through fails alone and leaves nothing behind.
    const testing_support::lesson_folder outside("class-list-outside");
    const fs::path outside_list = outside.path() / "stulist.txt";
    ASSERT_EQ(outside.path().parent_path(), lesson.path().parent_path());
    const row_case cases[] = {
        {"a folder in its place", [](const fs::path& d) { fs::create_directory(d / "stulist.txt"); },
         "Is a directory"},
        // A FIFO would have held the open for good.
        {"a FIFO in its place", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "stulist.txt").c_str(), 0644), 0); },
         "Not a regular file"},
        {"a link out of the lesson folder",
         [&](const fs::path& d) { fs::create_symlink(".." / outside.path().filename() / "stulist.txt", d / "stulist.txt"); },
         "Leads outside the lesson folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        fs::remove_all(lesson.path() / "stulist.txt");
        fs::remove(lesson.path() / "printer-output.txt");
        c.spoil(lesson.path());
        EXPECT_EQ(answer_one_and_quit(0x1579 /* y */), pictutor::result_not_saved_status);
        const std::string text = transcript();
        EXPECT_NE(text.find(std::string(" The result could not be added to stulist.txt (") + c.reason + ")."),
                  std::string::npos) << text;
        EXPECT_NE(text.find(std::string(" Please copy it by hand:\n ") + result_line), std::string::npos) << text;
        EXPECT_NE(lesson.read("printer-output.txt").find(" Your average is  100.00 : \n"), std::string::npos)
            << "the printed copy is still made";
    }
    EXPECT_FALSE(fs::exists(outside_list));
}

// A full disk, here the process's file size limit: neither the class list nor the printer's
// file takes anything, nothing half-written stays in them, and both show what they lost.
TEST_F(ClassList, AFullDiskLosesNothingUnseen) {
    const std::string old_line = "Old Line  1.00, 0.00, 0.00 \r\n";
    lesson.write("stulist.txt", old_line);
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    const auto status = answer_one_and_quit(0x1579 /* y */, [&] {
        rlimit full = old_limit;
        full.rlim_cur = old_line.size() + 10;  // room for part of a line only
        setrlimit(RLIMIT_FSIZE, &full);
    });
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(status, pictutor::result_not_saved_status);
    EXPECT_EQ(lesson.read("stulist.txt"), old_line);
    EXPECT_EQ(lesson.read("printer-output.txt"), "");
    const std::string text = transcript();
    EXPECT_NE(text.find(" The result could not be added to stulist.txt (File too large)."), std::string::npos) << text;
    EXPECT_NE(text.find(result_line), std::string::npos) << text;
    EXPECT_NE(text.find("The report could not be saved in "), std::string::npos) << text;
    EXPECT_NE(text.find("(File too large). Here it is:\n\n Evaluation for Ann  Lee \n"), std::string::npos) << text;
}

TEST_F(ClassList, ASavedResultEndsTheRunWithStatus0) {
    EXPECT_EQ(answer_one_and_quit(0x316E /* n */), 0);
    EXPECT_EQ(lesson.read("stulist.txt"), std::string(result_line) + "\r\n");
    EXPECT_EQ(transcript().find("could not be added"), std::string::npos);
}

// A school's shared folder: sixteen computers run the lesson over and over at once, each run
// appending its line through the real program. Every line arrives once and whole.
TEST(SharedClassList, SixteenComputersAppendingLoseAndTearNoLine) {
    constexpr int computers = 16;
    constexpr int runs_each = 200;
    testing_support::lesson_folder lesson("shared");
    lesson.boxes("TOP", {});
    lesson.write("intro.txt", "Shared lesson\r\n");
    const fs::path scripts = lesson.path() / "scripts";
    fs::create_directory(scripts);
    std::multiset<std::string> expected;
    for (int p = 0; p < computers; ++p) {
        for (int r = 0; r < runs_each; ++r) {
            const std::string first = "PC" + std::to_string(p);
            const std::string last = "Run" + std::to_string(r);
            std::ofstream(scripts / (first + "-" + last + ".play"))
                << "wait\ntype " << first << "\nkey Enter\ntype " << last << "\nkey Enter\nkey n\nwait\n"
                << "click left 50 10\nclick left 100 100\nexpect-exit 0\n";
            expected.insert(first + " " + last + "  0.00, 0.00, 0.00 ");
        }
    }

    std::vector<pid_t> children;
    for (int p = 0; p < computers; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int r = 0; r < runs_each; ++r) {
                const std::string script =
                    (scripts / ("PC" + std::to_string(p) + "-Run" + std::to_string(r) + ".play")).string();
                const std::string folder = lesson.path().string();
                const char* argv[] = {PICTUTOR_PLAY, "--lesson", folder.c_str(), script.c_str(), nullptr};
                posix_spawn_file_actions_t quiet;
                posix_spawn_file_actions_init(&quiet);
                posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
                pid_t pid = 0;
                int status = 0;
                if (posix_spawn(&pid, PICTUTOR_PLAY, &quiet, nullptr, const_cast<char**>(argv), environ) != 0 ||
                    waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    ++failed;
                posix_spawn_file_actions_destroy(&quiet);
            }
            _exit(failed > 255 ? 255 : failed);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "runs that failed: " << WEXITSTATUS(status);
    }

    std::multiset<std::string> found;
    std::istringstream list(lesson.read("stulist.txt"));
    for (std::string line; std::getline(list, line);) {
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "a line without its CR LF: " << line;
        line.pop_back();
        found.insert(line);
    }
    EXPECT_EQ(found.size(), expected.size());
    std::vector<std::string> missing, stray;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(stray));
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines missing, the first: " << missing.front();
    EXPECT_TRUE(stray.empty()) << stray.size() << " torn or unknown lines, the first: " << stray.front();
}

}  // namespace
