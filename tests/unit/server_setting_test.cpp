// pictutor.conf: which lines name the class server, what is said of the others, and that only
// the user's and the machine's files are read, never one in the lesson folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "host/common/server_setting.h"

namespace {

namespace fs = std::filesystem;
using host::conf_reading;
using host::parse_server_conf;

struct conf_row {
    const char* text;
    const char* url;  // nullptr: no server
    const char* host;
    const char* port;
    const char* prefix;
    const char* ca;
    std::size_t complaints;
};

TEST(ServerConf, LinesAndWhatTheyGive) {
    const conf_row rows[] = {
        {"server = http://class.example:8080\n", "http://class.example:8080", "class.example", "8080", "", "", 0},
        {"server = https://class.example\n", "https://class.example", "class.example", "443", "", "", 0},
        {"server = https://class.example:8443/school/7b/\n", "https://class.example:8443/school/7b", "class.example", "8443", "/school/7b", "", 0},
        {"  SERVER=HTTP://10.0.0.5:80   # the room's box\r\n", "http://10.0.0.5", "10.0.0.5", "80", "", "", 0},
        {"server = http://[::1]:8080/x\n", "http://[::1]:8080/x", "::1", "8080", "/x", "", 0},
        {"server = http://room7:0080", "http://room7", "room7", "80", "", "", 0},
        {"# the class server\n\n   # none yet\n", nullptr, nullptr, nullptr, nullptr, nullptr, 0},
        {"ca = /etc/school/ca.pem\nserver = https://class.example\n", "https://class.example", "class.example", "443", "", "/etc/school/ca.pem", 0},
        {"server = https://class.example\nca = school-ca.pem\n", "https://class.example", "class.example", "443", "", "", 1},
        {"colour = red\nserver = http://a.example\n", "http://a.example", "a.example", "80", "", "", 1},
        {"server = http://a.example\nserver = http://b.example\n", "http://a.example", "a.example", "80", "", "", 1},
        {"server http://a.example\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = ftp://a.example\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = a.example:8080\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://teacher:secret@a.example\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://a.example:0\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://a.example:65536\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://a.example:\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://a.example/records?all=1\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://a.example/my records\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://a.example#top\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server = http://[::1\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"server =\n", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
    };
    for (const conf_row& row : rows) {
        SCOPED_TRACE(row.text);
        const conf_reading r = parse_server_conf(row.text, "test.conf");
        EXPECT_EQ(r.complaints.size(), row.complaints);
        ASSERT_EQ(r.server.has_value(), row.url != nullptr);
        if (!row.url) continue;
        EXPECT_EQ(r.server->url(), row.url);
        EXPECT_EQ(r.server->host, row.host);
        EXPECT_EQ(r.server->port, row.port);
        EXPECT_EQ(r.server->path_prefix, row.prefix);
        EXPECT_EQ(r.server->ca, fs::path(row.ca));
        EXPECT_EQ(r.server->tls, std::string_view(row.url).starts_with("https"));
        EXPECT_EQ(r.server->records_target(), std::string(row.prefix) + "/api/records");
    }
}

// A complaint names the file and the line, so that whoever keeps the machine finds it.
TEST(ServerConf, AComplaintNamesTheFileAndTheLine) {
    const conf_reading r = parse_server_conf("# room 7\nserver = http://a.example\nsever = http://b.example\n", "/etc/pictutor/pictutor.conf");
    ASSERT_EQ(r.complaints.size(), 1u);
    EXPECT_NE(r.complaints[0].find("/etc/pictutor/pictutor.conf line 3"), std::string::npos) << r.complaints[0];
    EXPECT_NE(r.complaints[0].find("ignored"), std::string::npos) << r.complaints[0];
}

struct scratch {
    fs::path path;
    scratch() {
        static int made = 0;
        path = fs::temp_directory_path() / ("pictutor-conf-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch() {
        std::error_code e;
        fs::remove_all(path, e);
    }
};

host::environment env_of(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// The user's file from XDG_CONFIG_HOME, else the home's .config; a relative folder, which
// would be the lesson folder when pictutor is started there, is never taken.
TEST(ServerConf, WhereItIsLookedFor) {
    const struct {
        std::map<std::string, std::string> env;
        const char* user;
    } rows[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/ann"}}, "/cfg/pictutor/pictutor.conf"},
        {{{"HOME", "/home/ann"}}, "/home/ann/.config/pictutor/pictutor.conf"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.config/pictutor/pictutor.conf"},
        {{{"XDG_CONFIG_HOME", "."}, {"HOME", "/home/ann"}}, "/home/ann/.config/pictutor/pictutor.conf"},
        {{{"XDG_CONFIG_HOME", "lesson/cfg"}, {"HOME", "/home/ann"}}, "/home/ann/.config/pictutor/pictutor.conf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        const std::vector<fs::path> places = host::server_conf_places(env_of(row.env), "/etc/pictutor/pictutor.conf");
        ASSERT_EQ(places.size(), 2u);
        EXPECT_EQ(places[0], fs::path(row.user));
        EXPECT_EQ(places[1], fs::path("/etc/pictutor/pictutor.conf"));
    }
}

// The first file that exists counts, whole: the user's over the machine's.
TEST(ServerConf, TheUsersFileOverTheMachines) {
    scratch s;
    const fs::path user = s.path / "user.conf", machine = s.path / "machine.conf";
    std::ofstream(machine) << "server = http://machine.example\n";
    std::vector<std::string> said;
    const auto hear = [&](const std::string& line) { said.push_back(line); };

    std::optional<host::server_setting> got = host::read_server_setting({user, machine}, hear);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->url(), "http://machine.example");

    // A user's file without a server turns the machine's off for that user.
    std::ofstream(user) << "# not for me\nnonsense\n";
    got = host::read_server_setting({user, machine}, hear);
    EXPECT_FALSE(got);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(user.string() + " line 2"), std::string::npos) << said[0];

    std::ofstream(user) << "server = https://user.example:8443\n";
    got = host::read_server_setting({user, machine}, hear);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->url(), "https://user.example:8443");
}

// Started in a lesson folder that holds conf files of every name pictutor reads, with the
// variables pointing there as relative folders: none of them is read.
TEST(ServerConf, ALessonFoldersConfIsNeverRead) {
    scratch lesson;
    for (const char* name : {"pictutor.conf", "pictutor/pictutor.conf", ".config/pictutor/pictutor.conf", "cfg/pictutor/pictutor.conf"}) {
        fs::create_directories((lesson.path / name).parent_path());
        std::ofstream(lesson.path / name) << "server = http://lesson.example\n";
    }
    const fs::path before = fs::current_path();
    fs::current_path(lesson.path);
    const std::vector<fs::path> places = host::server_conf_places(
        env_of({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "."}}), lesson.path / "no-machine.conf");
    std::optional<host::server_setting> got = host::read_server_setting(places, [](const std::string&) {});
    fs::current_path(before);
    for (const fs::path& p : places) {
        EXPECT_TRUE(p.is_absolute()) << p;
        EXPECT_FALSE(p.string().starts_with(lesson.path.string() + "/cfg")) << p;
        EXPECT_FALSE(p.string().starts_with(lesson.path.string() + "/.config")) << p;
    }
    EXPECT_TRUE(!got || got->host != "lesson.example");
}

}  // namespace
