/*
 * Reads a lesson's title and hashes the files its walk reaches. lesson_title keeps the stored code
 * page, and lesson_title_text turns it into UTF-8 or falls back on the folder's name.
 * lesson_identity feeds one digest from the walk's sorted names, so the order in which files were
 * reached does not matter. Both readers use read_pieces, which stops silently on an error, so its
 * callers must allow for short input.
 */
#include "content/lesson_model/lesson_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "content/lesson_format/question_file.h"
#include "content/lesson_format/text_lines.h"
#include "content/lesson_model/lesson_walk.h"
#include "content/lesson_model/sha256.h"
#include "pc/code_page.h"

namespace pictutor {

namespace {

constexpr std::size_t read_piece = 64 * 1024;

// Reads at most `limit` bytes of the open file, giving each piece to `take`.
template <class Take>
void read_pieces(int fd, std::uint64_t limit, Take&& take) {
    char piece[read_piece];
    while (limit > 0) {
        // A piece is never larger than what is left of the limit, so the unsigned subtraction
        // below cannot wrap.
        const ssize_t got = ::read(fd, piece, static_cast<std::size_t>(std::min<std::uint64_t>(limit, sizeof piece)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        take(std::string_view(piece, static_cast<std::size_t>(got)));
        limit -= static_cast<std::uint64_t>(got);
    }
}

}  // namespace

std::string lesson_title(const pc::content_files& files) {
    const auto intro = files.find("intro.txt");
    if (!intro) return {};
    std::string error;
    const pc::unique_fd fd = files.files().open(*intro, O_RDONLY, error);
    if (!fd) return {};
    // A title is one short line: the first piece of the file is all that is read.
    std::string bytes;
    read_pieces(fd.get(), 4096, [&](std::string_view piece) { bytes += piece; });
    const std::vector<text_line> lines = read_text_lines(bytes, stored_line_capacity, 1);
    std::string line = lines.empty() ? std::string() : lines[0].shown();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

std::string lesson_title_text(const std::filesystem::path& folder) {
    std::string title;
    for (const char c : lesson_title(pc::content_files(folder))) title += pc::cp850_as_utf8(static_cast<unsigned char>(c));
    if (!title.empty()) return title;
    // A folder given as "." normalizes to a path with a trailing slash and no filename, so the
    // name comes from its parent path; a root folder yields no name at all and ends as "pictutor".
    const std::filesystem::path absolute = std::filesystem::absolute(folder).lexically_normal();
    title = (absolute.has_filename() ? absolute : absolute.parent_path()).filename().string();
    return title.empty() ? "pictutor" : title;
}

std::string lesson_identity(const pc::content_files& files, const pc::content_files::listing& listed) {
    const lesson_walk walk = walk_lesson(files, listed);
    sha256 digest;
    for (const std::string& name : walk.files) {
        digest.add(name);
        // The explicit size is needed: built from the literal alone, the view would stop at the
        // NUL and add nothing.
        digest.add(std::string_view("\0", 1));
        std::string error;
        const pc::unique_fd fd = files.files().open(name, O_RDONLY, error);
        struct stat st {};
        std::uint64_t length = 0;
        // A file that cannot be opened or measured keeps length 0, so neither its contents nor any
        // padding is added.
        if (fd && ::fstat(fd.get(), &st) == 0) length = static_cast<std::uint64_t>(st.st_size);
        // The length goes first; bytes the file no longer has (it shrank while read) count as NULs.
        char length_bytes[8];
        // Shifting makes the byte order independent of the host: length 258 gives 2, 1 and then
        // six zeros.
        for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<char>(length >> (8 * i));
        digest.add(std::string_view(length_bytes, 8));
        std::uint64_t added = 0;
        if (fd)
            read_pieces(fd.get(), length, [&](std::string_view piece) {
                digest.add(piece);
                added += piece.size();
            });
        // Brings the contents up to the length already hashed: with length 10000 and 3000 bytes
        // read, it adds 4096 zeros and then 2904.
        for (const std::string zeros(4096, '\0'); added < length;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - added, zeros.size()));
            digest.add(std::string_view(zeros.data(), n));
            added += n;
        }
    }
    return "sha256:" + digest.finish_hex();
}

}  // namespace pictutor
