// The printer device and its spoolers: exact bytes, one hand-over per job, and no report lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/common/print_command.h"
#include "pc/printer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs reports through the printer device and its two spoolers, and compares what arrives byte for
// byte. A recording spooler shows when the device hands a job over; small shell scripts then take
// the place of the print command, so that success, failure and delay can be produced at will. Each
// spooler_test has a temporary folder that holds its scripts, printed copies and fallback files.
// The text returned by spool is checked as closely as the files, since it tells the user where the
// report went.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A report with the bytes that a careless path would change: bare line feeds, CR, NUL, 0xFF.
std::string sample_report() {
    // The length 4 is given because the second byte is NUL; without it the string would end after
    // the CR.
    return std::string("\n Evaluation for Ann  Lee \n    Subscore for section  TOP SubAvg  66.67\n") +
           std::string("\r\0\xFF\x1A", 4) + "# answered 3.00,  # correct 2.00 \n Your average is  66.67 : \n";
}

// Larger than any pipe buffer, so the job must be written while the command reads.
std::string large_report() {
    std::string job;
    // Stops at the first line that brings the job to 300,000 bytes or more. The numbered lines
    // differ, so a lost or repeated block would show in the comparison.
    for (int i = 0; job.size() < 300'000; ++i) job += "line " + std::to_string(i) + "\n";
    return job;
}

// Keeps the jobs in order and answers with the size, so a test can tell that finish_job passes on
// the spooler's own answer.
struct recording_spooler final : pc::print_spooler {
    std::vector<std::string> jobs;
    std::string spool(const std::string& job) override {
        jobs.push_back(job);
        return "spooled " + std::to_string(job.size());
    }
};

TEST(printer, bytes_reach_the_spooler_unchanged_and_once) {
    auto spooler = std::make_shared<recording_spooler>();
    pc::printer prn(spooler);
    prn.write("\n Evaluation for Ann  Lee \n");
    prn.write(std::string("\0\xFF", 2));
    const std::string job = std::string("\n Evaluation for Ann  Lee \n") + std::string("\0\xFF", 2);
    EXPECT_EQ(prn.job(), job);

    // 27 bytes of text plus NUL and 0xFF make 29; a job cut at the NUL would give 27.
    EXPECT_EQ(prn.finish_job(), "spooled 29");
    EXPECT_EQ(prn.finish_job(), "") << "a job is spooled once";
    ASSERT_EQ(spooler->jobs.size(), 1u);
    EXPECT_EQ(spooler->jobs[0], job);
    EXPECT_EQ(prn.job(), "");

    prn.write("second");
    EXPECT_EQ(prn.finish_job(), "spooled 6");
    ASSERT_EQ(spooler->jobs.size(), 2u);
    EXPECT_EQ(spooler->jobs[1], "second");
    // job() is emptied by finish_job, while printed() goes on collecting across jobs.
    EXPECT_EQ(prn.printed(), job + "second");
}

TEST(printer, nothing_printed_spools_nothing) {
    auto spooler = std::make_shared<recording_spooler>();
    pc::printer prn(spooler);
    EXPECT_EQ(prn.finish_job(), "");
    EXPECT_TRUE(spooler->jobs.empty());
}

class spooler_test : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, so it needs a buffer it may change.
        std::string pattern = (fs::temp_directory_path() / "con-printer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // An executable shell script standing in for the print command.
    std::string script(const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        // The temporary stream is closed at the end of this statement. A script still open for
        // writing could not be executed on Linux.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    fs::path dir;
};

TEST_F(spooler_test, command_gets_the_exact_job_on_its_standard_input) {
    const fs::path copy = dir / "printed.bin";
    // The > empties the copy before each run, so the second job is compared alone. The copy is
    // read as soon as spool returns, which requires that the command has finished by then.
    const std::string lp = script("lp", "exec cat > '" + copy.string() + "'");
    for (const std::string& job : {sample_report(), large_report()}) {
        SCOPED_TRACE(job.size());
        host::command_spooler spooler(lp, {dir, "printer-output.txt"});
        EXPECT_EQ(spooler.spool(job), "\nThe report went to the printer.\n");
        EXPECT_EQ(read_file(copy), job);
        EXPECT_FALSE(fs::exists(dir / "printer-output.txt"));
    }
}

TEST_F(spooler_test, a_command_that_does_not_print_leaves_the_job_in_the_fallback_file) {
    struct row_case {
        const char* name;
        std::string command;
        std::string job;
        std::chrono::milliseconds timeout;
    };
    // The 10 s limit leaves the failing commands time to end by themselves; the 200 ms one is
    // there to run out. A small report fits in the pipe, so the time runs out while waiting for
    // the command; a large one fills the pipe and the time runs out during the write. With exec,
    // sleep replaces the shell, so killing the started process leaves no sleep behind.
    const row_case cases[] = {
        {"command fails", "false", sample_report(), 10s},
        {"no such file", (dir / "no-such-lp").string(), sample_report(), 10s},
        {"not on the path", "pictutor-no-such-print-command", sample_report(), 10s},
        {"reads the job, then fails", script("lp-fails", "cat > /dev/null; exit 3"), large_report(), 10s},
        // Exits at once: the writes meet a closed pipe, which must not end this process.
        {"exits 0 without taking the job", script("lp-ignores", "exit 0"), large_report() + large_report(), 10s},
        {"too slow, killed", script("lp-hangs", "exec sleep 60"), sample_report(), 200ms},
        {"too slow while reading", script("lp-stalls", "exec sleep 60"), large_report(), 200ms},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fallback files are appended to, so a shared name would mix one case's report with the
        // next.
        const std::string fallback = "fallback-" + std::to_string(n++) + ".txt";
        host::command_spooler spooler(c.command, {dir, fallback}, c.timeout);
        EXPECT_EQ(spooler.spool(c.job), "\nNo printer answered: the report was saved in " + (dir / fallback).string() + "\n");
        EXPECT_EQ(read_file(dir / fallback), c.job);
    }
}

TEST_F(spooler_test, fallback_file_is_appended_to) {
    host::command_spooler spooler("false", {dir, "printer-output.txt"});
    spooler.spool("first\n");
    spooler.spool("second\n");
    EXPECT_EQ(read_file(dir / "printer-output.txt"), "first\nsecond\n");
}

// Neither printed nor saved: the report itself is on the console, to be copied by hand.
TEST_F(spooler_test, a_report_neither_printed_nor_saved_is_shown_whole) {
    // A directory under the fallback's name makes opening it for writing fail even for root, whom
    // file permissions would not stop.
    fs::create_directory(dir / "printer-output.txt");
    struct row_case {
        const char* name;
        std::shared_ptr<pc::print_spooler> spooler;
        std::string opening;
        std::string reason;
    };
    // The two openings differ because the file spooler has no print command to mention. In both,
    // the system's reason follows in brackets and then the whole report.
    const row_case cases[] = {
        {"command, then a file that is a directory",
         std::make_shared<host::command_spooler>("false", pc::report_file{dir, "printer-output.txt"}),
         "No printer answered, and the report could not be saved in " + (dir / "printer-output.txt").string(),
         "Is a directory"},
        {"file in a folder that does not exist",
         std::make_shared<pc::file_spooler>(pc::report_file{dir / "missing-folder", "prn.txt"}),
         "The report could not be saved in " + (dir / "missing-folder" / "prn.txt").string(),
         "The lesson folder cannot be opened: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spooler->spool(sample_report()),
                  "\n" + c.opening + " (" + c.reason + "). Here it is:\n" + sample_report());
    }
}

// A disk that takes no more (a file size limit stands in for a full disk): the fallback file is
// as it was, no empty one is made, and the console is told the report was not saved.
TEST_F(spooler_test, a_full_disk_leaves_the_fallback_file_as_it_was) {
    const std::string old_report = "an earlier report\n";
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "file there before" : "no file before");
        const fs::path file = dir / "printer-output.txt";
        // Clears what the first pass may have left; removing a file that is not there is no error.
        fs::remove(file);
        if (existed) std::ofstream(file, std::ios::binary) << old_report;
        // The limit is set in a child because it holds for the whole process, and a lowered hard
        // limit cannot be raised again without privilege.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            // 1024 bytes leave room for the 18 of the old report and a part of the new one, so a
            // write can fail halfway and not just at its start.
            const rlimit limit{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            host::command_spooler spooler("false", {dir, "printer-output.txt"});
            const std::string said = spooler.spool(large_report());
            // A failed EXPECT in the child would not reach the parent, so the verdict travels as
            // the exit status. _exit skips the exit handlers and buffers copied from the test
            // program.
            _exit(said.find("could not be saved") != std::string::npos && said.find(large_report()) != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure is reported, the report shown";
        EXPECT_EQ(fs::exists(file), existed);
        if (existed) {
            EXPECT_EQ(read_file(file), old_report);
        }
        // Adds 1 for each entry other than the fallback file, so a forgotten temporary file would
        // be counted.
        std::size_t left = 0;
        for (const auto& e : fs::directory_iterator(dir)) left += e.path().filename() != "printer-output.txt";
        EXPECT_EQ(left, 0u) << "nothing else left in the folder";
    }
}

TEST_F(spooler_test, file_spooler_appends_exact_bytes_and_names_the_file) {
    pc::file_spooler spooler({dir, "prn.txt"});
    EXPECT_EQ(spooler.spool(sample_report()), "\nThe report was saved in " + (dir / "prn.txt").string() + "\n");
    // Six bytes with a NUL in the middle; the length keeps the NUL and the line feed after it.
    spooler.spool(std::string("more\0\n", 6));
    EXPECT_EQ(read_file(dir / "prn.txt"), sample_report() + std::string("more\0\n", 6));
}

}  // namespace
