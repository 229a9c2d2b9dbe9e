// `scorm`: the package holds what `web` writes, byte for byte, and a manifest an LMS accepts that
// lists every file of it; the same lesson gives the same bytes; nothing is written, and an old
// package stays, when the lesson or the player is wrong or the disk is full.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kit/scorm_manifest.h"
#include "kit/web_site.h"
#include "kit_run.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;

// A stand-in player: each file holds its own name, so a swapped or missing copy shows.
void make_player(const scratch& dir) {
    fs::create_directory(dir.path() / "player");
    for (const std::string name : kit::player_files) dir.write("player/" + name, "player file " + name + "\n");
}

// Besides name and bytes this keeps the header values that could make two packages of the same
// content differ.
struct zip_entry {
    std::string name;         // as stored
    std::string strict_name;  // as an unzip reads it that takes names without the UTF-8 mark for CP437
    std::string bytes;
    std::uint16_t method = 0;
    std::time_t mtime = 0;
    std::uint8_t opsys = 0;
    std::uint32_t attributes = 0;
    // libzip returns -1 here on an error, so as a starting value it cannot be mistaken for an
    // entry without extra fields.
    int extra_fields = -1;  // local and central
};

// Every entry of a zip, in its order, read back with libzip.
std::vector<zip_entry> read_zip(const fs::path& path) {
    std::vector<zip_entry> entries;
    int error = 0;
    // ZIP_CHECKCONS has libzip check the archive's headers against each other and refuse it when
    // they disagree, which a plain open could let pass.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
    // with a result cannot do. The caller therefore has to deal with the empty list returned
    // below.
    EXPECT_NE(archive, nullptr) << path << ": libzip error " << error;
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto at = static_cast<zip_uint64_t>(i);
        zip_entry e;
        // libzip owns the name it returns, so it is copied into a string that outlives zip_close.
        // The raw form gives the stored bytes, and the strict one decodes them as the entry's
        // UTF-8 mark says.
        e.name = zip_get_name(archive, at, ZIP_FL_ENC_RAW);
        e.strict_name = zip_get_name(archive, at, ZIP_FL_ENC_STRICT);
        zip_stat_t st;
        zip_stat_index(archive, at, 0, &st);
        e.method = st.comp_method;
        e.mtime = st.mtime;
        zip_file_get_external_attributes(archive, at, 0, &e.opsys, &e.attributes);
        e.extra_fields = zip_file_extra_fields_count(archive, at, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
        e.bytes.resize(st.size);
        zip_file_t* file = zip_fopen_index(archive, at, 0);
        // The buffer has the size the archive states, so a short read, or -1 for an error, fails
        // the comparison.
        EXPECT_EQ(zip_fread(file, e.bytes.data(), e.bytes.size()), static_cast<zip_int64_t>(st.size)) << e.name;
        zip_fclose(file);
        entries.push_back(std::move(e));
    }
    zip_close(archive);
    return entries;
}

// The manifest's <file href> values, unescaped, in order.
std::vector<std::string> listed_files(const std::string& manifest) {
    std::vector<std::string> files;
    // The pattern contains a parenthesis followed by a quote, which would end a plain raw string;
    // hence the "re" delimiter. The resource's own href is not matched, as it stands in another
    // element.
    static const std::regex file(R"re(<file href="([^"]*)"/>)re");
    for (auto m = std::sregex_iterator(manifest.begin(), manifest.end(), file); m != std::sregex_iterator(); ++m) {
        const std::string href = (*m)[1];
        std::string name;
        for (std::size_t i = 0; i < href.size(); ++i)
            if (href[i] == '%' && i + 2 < href.size()) {
                // Two hex digits make one byte: %20 is a space, and %C3%BC gives the two bytes of
                // ü. The index moves on by two, and the loop's own step passes the third
                // character.
                name += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                name += href[i];
            }
        files.push_back(name);
    }
    return files;
}

// The manifest, as xmllint reads it: "" when well-formed, else what it said.
std::string xmllint_says(const scratch& dir, const std::string& manifest) {
    // Only well-formedness is checked, not the SCORM schemas. The file is written anew on each
    // call, so a test can check several manifests in one folder.
    dir.write("manifest-to-lint.xml", manifest);
    const std::string cmd = "xmllint --noout '" + (dir.path() / "manifest-to-lint.xml").string() + "' 2>'" +
                            (dir.path() / "xmllint.err").string() + "'";
    const int rc = std::system(cmd.c_str());
    const std::string said = dir.read("xmllint.err");
    // The exit status decides, and the text only explains. Fixed words stand in when xmllint fails
    // without a message, because an empty string would read as success.
    return rc == 0 ? "" : said.empty() ? "xmllint failed" : said;
}

// Gives an empty string when the zip cannot be opened or has no manifest. Since xmllint rejects an
// empty document, callers that lint the result fail there.
std::string manifest_of(const fs::path& zip) {
    for (const auto& e : read_zip(zip))
        if (e.name == "imsmanifest.xml") return e.bytes;
    return "";
}

// What a folder holds, by path inside it, files only.
std::map<std::string, std::string> folder_files(const scratch& dir, const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / folder)) {
        if (!e.is_regular_file()) continue;
        // Relative and with forward slashes, as the entries are named in the zip, so that the two
        // maps can be compared directly.
        const std::string inside = fs::relative(e.path(), dir.path() / folder).generic_string();
        files[inside] = dir.read(folder + "/" + inside);
    }
    return files;
}

// Looks for names starting with a dot in this one folder, not in those below it.
std::vector<std::string> hidden_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
    return names;
}

std::time_t dos_epoch() {
    // Midnight on 1 January 1980 is the earliest time a zip's DOS date can hold; tm_year counts
    // from 1900, and the month stays 0 for January. It is worked out as local time because the DOS
    // date has no zone and libzip reads it as local. With -1 mktime finds out by itself whether
    // summer time applied.
    std::tm start{};
    start.tm_year = 80;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return std::mktime(&start);
}

// `web` and `scorm` get the same lesson, player and --include options, and the folder `web` writes
// is the measure for the package. Two included names, one with a space and one outside ASCII, test
// both the zip's names and the manifest's links.
TEST(KitScorm, ThePackageIsTheWebSiteWithAManifestListingEveryFile) {
    scratch dir("scorm");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    dir.write("lesson/my notes.txt", "a name with a space");
    dir.write("lesson/Notiz-\xC3\xBC.txt", "a name in UTF-8");
    const std::vector<std::string> include = {"--include", "my notes.txt", "--include", "Notiz-\xC3\xBC.txt"};

    std::vector<std::string> args = {"scorm", "lesson", "pkg.zip", "--player", "player"};
    args.insert(args.end(), include.begin(), include.end());
    const auto packed = dir.kit(args);
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    // Only the text from the last "Wrote" on is compared, so messages printed before it do not
    // matter.
    EXPECT_EQ(packed.out.substr(packed.out.rfind("Wrote")),
              "Wrote pkg.zip (SCORM 1.2 package: the player and 8 lesson files).\n");
    args = {"web", "lesson", "site", "--player", "player"};
    args.insert(args.end(), include.begin(), include.end());
    ASSERT_EQ(dir.kit(args).status, 0);

    const auto entries = read_zip(dir.path() / "pkg.zip");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().name, "imsmanifest.xml");
    std::map<std::string, std::string> packed_files;
    std::vector<std::string> names;
    // The manifest at index 0 is left out, since the web folder has none. The map is for comparing
    // contents, and the separate list keeps the order of the entries, which a map would lose.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        packed_files[entries[i].name] = entries[i].bytes;
        names.push_back(entries[i].name);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(packed_files, folder_files(dir, "site"));

    // Every entry as any other lesson's would be: a plain file, one date, deflated, nothing extra.
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
        EXPECT_EQ(e.mtime, dos_epoch());
        EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
        // Zips made for Unix keep the file mode in the upper 16 bits: S_IFREG | 0644 is 0x81A4,
        // shifted 0x81A40000. The unsigned type matters, as that value does not fit a signed
        // 32-bit int.
        EXPECT_EQ(e.attributes, std::uint32_t{S_IFREG | 0644} << 16);
        EXPECT_EQ(e.extra_fields, 0);
        // The ü is stored as the bytes C3 BC. Without the mark the strict reading would take them
        // for two CP437 characters, and the names would differ.
        EXPECT_EQ(e.strict_name, e.name) << "a UTF-8 name is marked as UTF-8";
    }

    const std::string manifest = entries.front().bytes;
    EXPECT_EQ(xmllint_says(dir, manifest), "");
    // Compares the order as well as the names. The manifest is not among them, so one that listed
    // itself would fail.
    EXPECT_EQ(listed_files(manifest), names);
    EXPECT_NE(manifest.find("<file href=\"lesson/my%20notes.txt\"/>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<file href=\"lesson/Notiz-%C3%BC.txt\"/>"), std::string::npos) << manifest;
    // The item starts the one resource, which starts the player.
    std::smatch item, resource;
    // The matches point into the manifest string, so it must stay alive and unchanged until they
    // are compared below. The identifiers must start with a letter, as XML asks of an ID.
    ASSERT_TRUE(std::regex_search(manifest, item, std::regex(R"re(<item identifier="([A-Za-z][\w.-]*)" identifierref="([^"]*)")re")));
    ASSERT_TRUE(std::regex_search(manifest, resource,
                                  std::regex(R"re(<resource identifier="([A-Za-z][\w.-]*)" type="webcontent" adlcp:scormtype="sco" href="index.html">)re")));
    EXPECT_EQ(item[2], resource[1]);
    // The default has to name an organization that is there, so both identifiers are checked in
    // one piece.
    EXPECT_NE(manifest.find("<organizations default=\"pictutor_organization\">\n"
                            "    <organization identifier=\"pictutor_organization\">"),
              std::string::npos)
        << manifest;
}

// Copies of one lesson made at other times, in another order, with other modes, packed under
// another umask.
TEST(KitScorm, TheSameLessonGivesTheSameBytes) {
    scratch dir("scorm-same");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "lesson")) names.push_back(e.path().filename().string());
    // The order of a directory listing is not specified. Sorting first makes the reversed copying
    // below a known order.
    std::sort(names.begin(), names.end());
    fs::create_directory(dir.path() / "again");
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        fs::copy_file(dir.path() / "lesson" / *name, dir.path() / "again" / *name);
        fs::permissions(dir.path() / "again" / *name, fs::perms::owner_read | fs::perms::owner_write);
        // 50 hours apart, so the dates differ by whole days in any time zone.
        fs::last_write_time(dir.path() / "again" / *name, fs::file_time_type::clock::now() + std::chrono::hours(50));
    }
    ASSERT_EQ(dir.kit({"scorm", "lesson", "first.zip", "--player", "player"}).status, 0);
    // The copy also lies in a folder of another name, which must leave no trace in the package.
    ASSERT_EQ(dir.kit({"scorm", "again", "second.zip", "--player", "player"}, "umask 077;").status, 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole zips.
    EXPECT_TRUE(dir.read("first.zip") == dir.read("second.zip"));
}

TEST(KitScorm, EachVersionWithAndWithoutAPassMark) {
    scratch dir("scorm-versions");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    const std::string v12 = "<schemaversion>1.2</schemaversion>", v2004 = "<schemaversion>2004 4th Edition</schemaversion>";
    // The two versions spell one attribute differently, scormtype and scormType, and XML tells
    // upper from lower case.
    const std::vector<std::string> v12_names = {"xmlns=\"http://www.imsproject.org/xsd/imscp_rootv1p1p2\"",
                                                "xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_rootv1p2\"",
                                                "adlcp:scormtype=\"sco\""};
    const std::vector<std::string> v2004_names = {
        "xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\"", "xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_v1p3\"",
        "xmlns:adlseq=\"http://www.adlnet.org/xsd/adlseq_v1p3\"", "xmlns:adlnav=\"http://www.adlnet.org/xsd/adlnav_v1p3\"",
        "xmlns:imsss=\"http://www.imsglobal.org/xsd/imsss\"", "adlcp:scormType=\"sco\""};
    const std::string objective = "<imsss:primaryObjective objectiveID=\"pictutor_result\" satisfiedByMeasure=\"true\">";
    struct row {
        std::vector<std::string> options;
        std::string version_line;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // SCORM 2004 wants the pass mark as a fraction: 5 becomes 0.05, 80 becomes 0.8 without a
    // trailing zero, and 100 becomes 1. A mark of 0 is still a mark and is written. Without a mark
    // the 2004 manifest still declares the imsss namespace, so only imsss:sequencing can be asked
    // to be absent there.
    const std::vector<row> rows = {
        {{}, "SCORM 1.2", {v12}, {"masteryscore", "imsss"}},
        {{"--version", "1.2", "--mastery", "80"}, "SCORM 1.2", {v12, "<adlcp:masteryscore>80</adlcp:masteryscore>"}, {"imsss"}},
        {{"--mastery", "0"}, "SCORM 1.2", {"<adlcp:masteryscore>0</adlcp:masteryscore>"}, {}},
        {{"--version", "2004"}, "SCORM 2004 4th Edition", {v2004}, {"imsss:sequencing", "masteryscore"}},
        {{"--version", "2004", "--mastery", "80"},
         "SCORM 2004 4th Edition",
         {v2004, objective, "<imsss:minNormalizedMeasure>0.8</imsss:minNormalizedMeasure>"},
         {"masteryscore"}},
        {{"--version", "2004", "--mastery", "5"}, "SCORM 2004 4th Edition", {"<imsss:minNormalizedMeasure>0.05</imsss:minNormalizedMeasure>"}, {}},
        {{"--version", "2004", "--mastery", "75"}, "SCORM 2004 4th Edition", {"<imsss:minNormalizedMeasure>0.75</imsss:minNormalizedMeasure>"}, {}},
        {{"--version", "2004", "--mastery", "100"}, "SCORM 2004 4th Edition", {"<imsss:minNormalizedMeasure>1</imsss:minNormalizedMeasure>"}, {}},
        {{"--version", "2004", "--mastery", "0"}, "SCORM 2004 4th Edition", {"<imsss:minNormalizedMeasure>0</imsss:minNormalizedMeasure>"}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.options));
        // All cases write to the same pkg.zip, so from the second on an existing package is
        // replaced.
        std::vector<std::string> args = {"scorm", "lesson", "pkg.zip", "--player", "player"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const auto packed = dir.kit(args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_NE(packed.out.find("(" + r.version_line + " package:"), std::string::npos) << packed.out;
        const std::string manifest = manifest_of(dir.path() / "pkg.zip");
        EXPECT_EQ(xmllint_says(dir, manifest), "");
        std::vector<std::string> present = r.present;
        // The row's version line also picks the namespaces and the attribute spelling to look for.
        const auto& names = r.version_line == "SCORM 1.2" ? v12_names : v2004_names;
        present.insert(present.end(), names.begin(), names.end());
        present.push_back("<schema>ADL SCORM</schema>");
        for (const auto& text : present) EXPECT_NE(manifest.find(text), std::string::npos) << text << "\n" << manifest;
        for (const auto& text : r.absent) EXPECT_EQ(manifest.find(text), std::string::npos) << text << "\n" << manifest;
    }
}

TEST(KitScorm, APassMarkOrVersionItCannotUseIsRefused) {
    scratch dir("scorm-options");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    struct row {
        std::vector<std::string> options;
        std::string err;
    };
    const std::string percent = "a whole number from 0 to 100, not '";
    // The text must be a plain whole number. 0100 is refused for its leading zero although its
    // value would fit, and an empty mark is refused rather than taken for no mark.
    const std::vector<row> rows = {
        {{"--mastery", "101"}, percent + "101'"},   {{"--mastery", "-5"}, percent + "-5'"},
        {{"--mastery", "80.5"}, percent + "80.5'"}, {{"--mastery", "80%"}, percent + "80%'"},
        {{"--mastery", "0100"}, percent + "0100'"}, {{"--mastery", ""}, percent + "'"},
        {{"--version", "1.3"}, "--version: 1.3 not in {1.2,2004}"},
        {{"--version", "2004 3rd"}, "--version: 2004 3rd not in {1.2,2004}"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.options));
        std::vector<std::string> args = {"scorm", "lesson", "pkg.zip", "--player", "player"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const auto refused = dir.kit(args);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find(r.err), std::string::npos) << refused.err;
        // The folder starts without a package, so a file found here would come from a refused run.
        EXPECT_FALSE(dir.exists("pkg.zip"));
    }
}

// Each way of failing leaves the package written before, and no file of its own beside it.
TEST(KitScorm, AFailureLeavesTheOldPackageAsItWas) {
    struct row {
        const char* name;
        std::string shell_before;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<std::string> write = {"scorm", "lesson", "pkg.zip", "--player", "player"};
    // The shell commands run in the scratch folder just before the program and spoil one thing.
    // The cases without any go wrong through their arguments. The path with ".." takes a detour
    // and still ends inside the lesson, so it has to be refused.
    const row rows[] = {
        {"a lesson with errors", "rm lesson/TOP.pic;", write,
         "lesson: error: the lesson has errors (above): no package written (--force writes it)"},
        {"no player", "", {"scorm", "lesson", "pkg.zip", "--player", "nowhere"},
         "nowhere: error: no browser player here (index.html is missing)"},
        {"a player file missing", "rm player/pictutor-engine.wasm;", write,
         "player: error: no browser player here (pictutor-engine.wasm is missing)"},
        // 1 block of 512 bytes, SIGXFSZ ignored: a write past it fails as a full disk would.
        {"a full disk", "trap '' XFSZ; ulimit -f 1;", write, "pkg.zip: error: cannot be written (File too large)"},
        {"a link in the package's place", "mv pkg.zip elsewhere.zip; ln -s elsewhere.zip pkg.zip;", write,
         "pkg.zip: error: a symbolic link"},
        {"the package inside the lesson", "", {"scorm", "lesson", "lesson/../lesson/pkg.zip", "--player", "player"},
         "lesson/../lesson/pkg.zip: error: is inside the lesson folder lesson: the package goes outside the lesson"},
        {"an unknown --include", "", {"scorm", "lesson", "pkg.zip", "--player", "player", "--include", "nothing.txt"},
         "--include names no file of the lesson folder"},
    };
    // The lesson is made once and copied for each case, since some cases remove files from it.
    scratch lesson_dir("scorm-fail-lesson");
    ASSERT_EQ(lesson_dir.new_lesson("lesson").status, 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("scorm-fail");
        make_player(dir);
        fs::copy(lesson_dir.path() / "lesson", dir.path() / "lesson");
        dir.write("pkg.zip", "the old package");
        // This second old package stands where the case with the package inside the lesson would
        // write, and must survive there too.
        dir.write("lesson/pkg.zip", "the old package in the lesson");
        const auto result = dir.kit(r.args, r.shell_before);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find(r.err), std::string::npos) << result.err;
        // The link case has moved the old package, so it is looked for under its new name.
        // Comparing with a std::string compares the text; two char pointers would be compared by
        // address.
        const std::string old_path = r.name == std::string("a link in the package's place") ? "elsewhere.zip" : "pkg.zip";
        EXPECT_EQ(dir.read(old_path), "the old package");
        EXPECT_EQ(dir.read("lesson/pkg.zip"), "the old package in the lesson");
        // Catches a half-written file left beside the package under a name starting with a dot.
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

TEST(KitScorm, ALessonWithErrorsIsPackedWhenForced) {
    scratch dir("scorm-forced");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    // Without --force a missing TOP.pic stops the packing, as the failure cases above show.
    fs::remove(dir.path() / "lesson" / "TOP.pic");
    const auto forced = dir.kit({"scorm", "--force", "lesson", "pkg.zip", "--player", "player"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("lesson: warning: the lesson has errors (above): written as --force asks"),
              std::string::npos)
        << forced.err;
    std::vector<std::string> names;
    for (const auto& e : read_zip(dir.path() / "pkg.zip")) names.push_back(e.name);
    // The lesson's other files are still packed, and the missing picture gets no entry made up for
    // it.
    EXPECT_NE(std::find(names.begin(), names.end(), "lesson/TOP.dat"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "lesson/TOP.pic"), names.end());
}

// The lesson's title (intro.txt's first line, code page 850) is the LMS's name for it.
TEST(KitScorm, TheTitleIsTheLessonsAndEscaped) {
    scratch dir("scorm-title");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    const std::string intro = dir.read("lesson/intro.txt");
    // Replaces the first line alone. The byte \x81 is ü in code page 850. Should the text have no
    // line end, find gives npos, adding 1 wraps to 0, and the whole old text is kept after the new
    // line.
    dir.write("lesson/intro.txt", "Tom & Jerry <b>\x07 \"im\" Gr\x81n's\r\n" + intro.substr(intro.find('\n') + 1));
    for (const char* version : {"1.2", "2004"}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(dir.kit({"scorm", "lesson", "pkg.zip", "--player", "player", "--version", version}).status, 0);
        const std::string manifest = manifest_of(dir.path() / "pkg.zip");
        EXPECT_EQ(xmllint_says(dir, manifest), "");
        // The bell is dropped without a space in its place, and the five characters with a meaning
        // in XML are written as entities.
        const std::string title = "<title>Tom &amp; Jerry &lt;b&gt; &quot;im&quot; Gr\xC3\xBCn&apos;s</title>";
        const auto at = manifest.find(title);
        ASSERT_NE(at, std::string::npos) << manifest;
        // The search starts one character after the first hit, so it can only find a second title.
        EXPECT_NE(manifest.find(title, at + 1), std::string::npos) << "the organization's and the item's";
    }
}

TEST(KitScorm, TextAndPathsInTheManifest) {
    // Control characters vanish without a space, tab and line end included. The lone byte E9 is
    // not valid UTF-8 and is read as U+00E9, written C3 A9. ED A0 80 would be U+D800 and is
    // dropped rather than read as three Latin-1 letters. The ß literals are split because the e
    // after them is a hex digit.
    const std::pair<std::string, std::string> texts[] = {
        {"plain", "plain"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"bell\x07tab\tline\nend\x7F", "belltablineend"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"caf\xE9", "caf\xC3\xA9"},       // not UTF-8: read as Latin-1
        {"c1\xC2\x85 here", "c1 here"},  // a C1 control
        {"half\xED\xA0\x80", "half"},     // a surrogate is no character
    };
    for (const auto& [text, xml] : texts) EXPECT_EQ(kit::xml_text(text), xml) << testing::PrintToString(text);
    // The slash stays, as it parts folders, while the percent sign is itself encoded, or what
    // follows could be taken for an escape. The byte E9 becomes %E9 as it stands, unlike in
    // xml_text, because a link has to lead back to the exact bytes of the file's name.
    const std::pair<std::string, std::string> paths[] = {
        {"lesson/TOP.pic", "lesson/TOP.pic"},
        {"lesson/my notes.txt", "lesson/my%20notes.txt"},
        {"100%.txt", "100%25.txt"},
        {"a&b#c?d\"e", "a%26b%23c%3Fd%22e"},
        {"Notiz-\xC3\xBC", "Notiz-%C3%BC"},
        {"raw-\xE9", "raw-%E9"},
        {"keep-._~", "keep-._~"},
    };
    for (const auto& [path, url] : paths) EXPECT_EQ(kit::url_path(path), url) << testing::PrintToString(path);
}

}  // namespace
