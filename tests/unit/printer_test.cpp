// The printer device and its spoolers: exact bytes, one hand-over per job, and no report lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pc/printer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A report with the bytes that a careless path would change: bare line feeds, CR, NUL, 0xFF.
std::string sample_report() {
    return std::string("\n Evaluation for Ann  Lee \n    Subscore for section  TOP SubAvg  66.67\n") +
           std::string("\r\0\xFF\x1A", 4) + "# answered 3.00,  # correct 2.00 \n Your average is  66.67 : \n";
}

// Larger than any pipe buffer, so the job must be written while the command reads.
std::string large_report() {
    std::string job;
    for (int i = 0; job.size() < 300'000; ++i) job += "line " + std::to_string(i) + "\n";
    return job;
}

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

    EXPECT_EQ(prn.finish_job(), "spooled 29");
    EXPECT_EQ(prn.finish_job(), "") << "a job is spooled once";
    ASSERT_EQ(spooler->jobs.size(), 1u);
    EXPECT_EQ(spooler->jobs[0], job);
    EXPECT_EQ(prn.job(), "");

    prn.write("second");
    EXPECT_EQ(prn.finish_job(), "spooled 6");
    ASSERT_EQ(spooler->jobs.size(), 2u);
    EXPECT_EQ(spooler->jobs[1], "second");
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
        std::string pattern = (fs::temp_directory_path() / "con-printer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // An executable shell script standing in for the print command.
    std::string script(const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    fs::path dir;
};

TEST_F(spooler_test, command_gets_the_exact_job_on_its_standard_input) {
    const fs::path copy = dir / "printed.bin";
    const std::string lp = script("lp", "exec cat > '" + copy.string() + "'");
    const std::string fallback = (dir / "printer-output.txt").string();
    for (const std::string& job : {sample_report(), large_report()}) {
        SCOPED_TRACE(job.size());
        pc::command_spooler spooler(lp, fallback);
        EXPECT_EQ(spooler.spool(job), "\nThe report went to the printer.\n");
        EXPECT_EQ(read_file(copy), job);
        EXPECT_FALSE(fs::exists(fallback));
    }
}

TEST_F(spooler_test, a_command_that_does_not_print_leaves_the_job_in_the_fallback_file) {
    struct row_case {
        const char* name;
        std::string command;
        std::string job;
        std::chrono::milliseconds timeout;
    };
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
        const std::string fallback = (dir / ("fallback-" + std::to_string(n++) + ".txt")).string();
        pc::command_spooler spooler(c.command, fallback, c.timeout);
        EXPECT_EQ(spooler.spool(c.job), "\nNo printer answered: the report was saved in " + fallback + "\n");
        EXPECT_EQ(read_file(fallback), c.job);
    }
}

TEST_F(spooler_test, fallback_file_is_appended_to) {
    const std::string fallback = (dir / "printer-output.txt").string();
    pc::command_spooler spooler("false", fallback);
    spooler.spool("first\n");
    spooler.spool("second\n");
    EXPECT_EQ(read_file(fallback), "first\nsecond\n");
}

TEST_F(spooler_test, a_report_neither_printed_nor_saved_is_said_so) {
    const std::string fallback = (dir / "missing-folder" / "printer-output.txt").string();
    pc::command_spooler spooler("false", fallback);
    const std::string line = spooler.spool(sample_report());
    EXPECT_NE(line.find("could not be saved in " + fallback), std::string::npos) << line;
    EXPECT_NE(line.find("No such file or directory"), std::string::npos) << line;
    EXPECT_NE(line.find("not printed"), std::string::npos) << line;
}

TEST_F(spooler_test, file_spooler_appends_exact_bytes_and_names_the_file) {
    const std::string path = (dir / "prn.txt").string();
    pc::file_spooler spooler(path);
    EXPECT_EQ(spooler.spool(sample_report()), "\nThe report was saved in " + path + "\n");
    spooler.spool("more\n");
    EXPECT_EQ(read_file(path), sample_report() + "more\n");

    pc::file_spooler nowhere((dir / "missing-folder" / "prn.txt").string());
    const std::string line = nowhere.spool("x");
    EXPECT_NE(line.find("could not be saved"), std::string::npos) << line;
}

TEST_F(spooler_test, append_to_file_is_binary) {
    const fs::path path = dir / "bytes.bin";
    EXPECT_TRUE(pc::append_to_file(path.string(), "a\nb"));
    EXPECT_TRUE(pc::append_to_file(path.string(), std::string("\0\n", 2)));
    EXPECT_EQ(read_file(path), std::string("a\nb\0\n", 5));
    EXPECT_FALSE(pc::append_to_file((dir / "missing-folder" / "x").string(), "x"));
}

}  // namespace
