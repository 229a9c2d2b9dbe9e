// Content files of the lesson folder: DOS names, the folder's bounds, and the run time's stream
// modes (text mode writes CR LF line ends).
#include "pc/content_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "pc/dos_names.h"

namespace pc {

namespace {

constexpr int ctrl_z = 0x1A;
constexpr std::size_t read_chunk = 64 * 1024;

// A parsed mode string; text is the default when neither 'b' nor 't' is given.
struct open_mode {
    char kind = 0;  // 'r', 'w' or 'a'
    bool update = false;
    bool text = true;
};

std::optional<open_mode> parse_mode(std::string_view mode) {
    if (mode.empty()) return std::nullopt;
    open_mode m;
    m.kind = mode[0];
    if (m.kind != 'r' && m.kind != 'w' && m.kind != 'a') return std::nullopt;
    bool binary = false;
    bool text = false;
    // The suffixes may come in either order, so "r+b" and "rb+" mean the same. A repeated '+', or
    // a second 'b' or 't', rejects the whole mode, as does any other character.
    for (char c : mode.substr(1)) {
        if (c == '+' && !m.update)
            m.update = true;
        else if (c == 'b' && !binary && !text)
            binary = true;
        else if (c == 't' && !binary && !text)
            text = true;
        else
            return std::nullopt;
    }
    m.text = !binary;
    return m;
}

// Bytes whose low seven bits are LF, CR or Ctrl-Z end a line for the text line reader.
bool ends_line(unsigned char b) {
    // Dropping the top bit makes 0x8A count as LF (0x0A) and 0x8D as CR (0x0D).
    const unsigned char low = b & 0x7F;
    return low == '\n' || low == '\r' || low == ctrl_z;
}

// The first line end in [from, to), or `to`. Words of eight bytes are tested: with the top
// bits cleared, a byte equals the wanted one exactly when the XOR leaves a zero byte.
const unsigned char* find_line_end(const unsigned char* from, const unsigned char* to) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    // Nonzero exactly when some byte of v is zero. A borrow can also flag a byte above the zero
    // one, so the result tells whether there is a match but not where.
    const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const auto has_line_end = [&](const unsigned char* p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        word &= ~highs;
        return has_zero_byte(word ^ (ones * '\n')) | has_zero_byte(word ^ (ones * '\r')) |
               has_zero_byte(word ^ (ones * ctrl_z));
    };
    // Skips blocks of 32 bytes without a line end. The break leaves from at the start of the block
    // with the match, and find_if then finds the exact byte; it also covers a tail shorter than 32
    // bytes.
    for (; to - from >= 32; from += 32)
        if (has_line_end(from) | has_line_end(from + 8) | has_line_end(from + 16) | has_line_end(from + 24)) break;
    return std::find_if(from, to, ends_line);
}

}  // namespace

// ---- dos_stream ----

dos_stream::dos_stream(unique_fd fd, mode m, std::function<void()> before_read)
    : fd_(std::move(fd)), mode_(m), before_read_(std::move(before_read)) {
    assert(fd_);
}

// The result of close is lost here, so a caller who must know whether the data was written has to
// call close itself.
dos_stream::~dos_stream() { close(); }

int dos_stream::close() {
    if (!fd_) return -1;
    bool ok = true;
    // Appended bytes have been held in memory until now and go out in one piece, before the
    // descriptor is released.
    if (mode_.append && !pending_.empty()) {
        const std::string problem = append_whole(fd_.get(), pending_);
        pending_.clear();
        if (!problem.empty()) {
            if (error_.empty()) error_ = problem;
            ok = false;
        }
    }
    if (fd_.reset() != 0) {
        if (error_.empty()) error_ = error_text(errno);
        ok = false;
    }
    // An error recorded by an earlier write also makes close fail, even if closing itself went
    // well. error_ keeps the first problem, not the latest.
    return ok && error_.empty() ? 0 : -1;
}

// Replaces the whole buffer, so it may be called only once next_ has reached end_; unread bytes
// would be lost otherwise. On false the buffer is empty, and the next call tries the file again.
bool dos_stream::fill() {
    if (!fd_ || !mode_.readable) return false;
    // Runs ahead of each refill, not of each character: a getc served from the buffer doesn't
    // trigger it.
    if (before_read_) before_read_();
    if (buffer_.size() < read_chunk) buffer_.resize(read_chunk);
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        next_ = 0;
        end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n > 0;  // a read error looks like the end of the file
    }
}

int dos_stream::getc() {
    if (!fd_ || !mode_.readable) return -1;
    // A pushed-back byte comes first, even after Ctrl-Z, and is returned as it is, without the
    // text translation below.
    if (pushed_back_ >= 0) {
        const int c = pushed_back_;
        pushed_back_ = -1;
        return c;
    }
    // Ctrl-Z ends a text stream for good: later calls stop here although more bytes may follow in
    // the buffer.
    if (at_ctrl_z_) return -1;
    if (next_ == end_ && !fill()) return -1;
    const int c = buffer_[next_++];
    if (!mode_.text) return c;
    if (c == ctrl_z) {
        at_ctrl_z_ = true;
        return -1;
    }
    if (c == '\r') {
        // The CR may be the last byte of the buffer, so the next chunk is needed to see whether LF
        // follows. At the end of the file the CR is returned alone.
        if (next_ == end_ && !fill()) return c;
        // Only the pair CR LF becomes one '\n'. Any other byte after the CR stays unread for the
        // next call.
        if (buffer_[next_] == '\n') {
            ++next_;
            return '\n';
        }
    }
    return c;
}

int dos_stream::ungetc(int c) {
    // There is room for one byte; a second ungetc before a read is refused. Masking with 0xFF
    // keeps the stored value from being negative, which would mean an empty slot.
    if (c < 0 || !fd_ || !mode_.readable || pushed_back_ >= 0) return -1;
    pushed_back_ = c & 0xFF;
    return pushed_back_;
}

// Passes over bytes up to the next line end and returns how many were skipped. It gives the same
// result as repeated getc calls would for ordinary characters, but searches the buffer directly.
std::size_t dos_stream::skip_to_line_end() {
    if (!fd_ || !mode_.readable) return 0;
    std::size_t skipped = 0;
    if (pushed_back_ >= 0) {
        // A pushed-back line end is already the stopping place, so it stays for the next read.
        if (ends_line(static_cast<unsigned char>(pushed_back_))) return 0;
        pushed_back_ = -1;
        ++skipped;
    }
    if (at_ctrl_z_) return skipped;
    for (;;) {
        if (next_ == end_ && !fill()) return skipped;
        unsigned char* const begin = buffer_.data() + next_;
        const unsigned char* const stop = find_line_end(begin, buffer_.data() + end_);
        const auto passed = static_cast<std::size_t>(stop - begin);
        skipped += passed;
        next_ += passed;
        // Reaching end_ means that this chunk held no line end, and the search continues in the
        // next one.
        if (next_ < end_) return skipped;  // the line end is left to read
    }
}

std::size_t dos_stream::read(void* into, std::size_t size, std::size_t count) {
    if (!fd_ || !mode_.readable || size == 0 || count == 0) return 0;
    assert(into != nullptr);
    // Guards the product below: size * count must not wrap around and pass for a small request.
    if (count > static_cast<std::size_t>(-1) / size) return 0;
    auto* bytes = static_cast<unsigned char*>(into);
    const std::size_t wanted = size * count;
    std::size_t got = 0;
    if (mode_.text) {
        // Text goes through getc for its CR LF and Ctrl-Z rules, so the count is of translated
        // bytes: "a", CR, LF fills two.
        while (got < wanted) {
            const int c = getc();
            if (c < 0) break;
            bytes[got++] = static_cast<unsigned char>(c);
        }
    } else {
        if (pushed_back_ >= 0) {
            // This always fits, because wanted is at least 1 here.
            bytes[got++] = static_cast<unsigned char>(pushed_back_);
            pushed_back_ = -1;
        }
        while (got < wanted) {
            if (next_ == end_ && !fill()) break;
            const std::size_t n = std::min(wanted - got, end_ - next_);
            std::copy_n(buffer_.data() + next_, n, bytes + got);
            next_ += n;
            got += n;
        }
    }
    // A trailing partial item has been taken from the stream but does not count.
    return got / size;
}

void dos_stream::drop_read_ahead() {
    // Writing goes on where reading stopped, not where the read-ahead got to.
    const std::size_t ahead = end_ - next_ + (pushed_back_ >= 0 ? 1 : 0);
    // If 100 bytes were read ahead and 30 consumed, the file position is 70 too far, and the seek
    // moves it back by 70.
    if (ahead > 0) lseek(fd_.get(), -static_cast<off_t>(ahead), SEEK_CUR);
    next_ = end_ = 0;
    pushed_back_ = -1;
}

bool dos_stream::write_out(const unsigned char* bytes, std::size_t n) {
    if (mode_.append) {
        // Success here means only that the bytes are queued; a failure to append them shows up in
        // close.
        pending_.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_.get(), bytes + done, n - done);
        if (w > 0) {
            // write may take fewer bytes than offered, so the loop continues from where it
            // stopped. An interrupted call is repeated, while a result of 0 counts as an error,
            // since retrying could loop forever.
            done += static_cast<std::size_t>(w);
        } else if (!(w < 0 && errno == EINTR)) {
            if (error_.empty()) error_ = w < 0 ? error_text(errno) : "The file took no more bytes";
            return false;
        }
    }
    return true;
}

std::size_t dos_stream::write(const void* from, std::size_t size, std::size_t count) {
    if (!fd_ || !mode_.writable || size == 0 || count == 0) return 0;
    assert(from != nullptr);
    if (count > static_cast<std::size_t>(-1) / size) return 0;
    // Append mode keeps its read-ahead: its bytes go to pending_ and leave the file position
    // alone.
    if (!mode_.append && (end_ > next_ || pushed_back_ >= 0)) drop_read_ahead();
    const auto* bytes = static_cast<const unsigned char*>(from);
    const std::size_t total = size * count;
    // The result is all or nothing: 0 after a failure, even if part of the data reached the file.
    if (!mode_.text) return write_out(bytes, total) ? count : 0;
    std::string translated;
    translated.reserve(total + total / 8);
    for (std::size_t i = 0; i < total; ++i) {
        // A CR is added before each LF whatever precedes it, so data that already has CR LF gets
        // CR CR LF.
        if (bytes[i] == '\n') translated += '\r';
        translated += static_cast<char>(bytes[i]);
    }
    return write_out(reinterpret_cast<const unsigned char*>(translated.data()), translated.size()) ? count : 0;
}

// The count isn't returned; a failed direct write remains in error_ and makes close return -1.
// Empty text returns from write before its null check.
void dos_stream::write_text(std::string_view text) { write(text.data(), 1, text.size()); }

// ---- content_files ----

content_files::content_files(const std::filesystem::path& folder, std::function<void()> before_read)
    : folder_(folder), before_read_(std::move(before_read)) {}

bool content_files::is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Separators and the drive colon are refused so that a name can't lead out of the folder.
        // Bytes from 0x80 up pass, as they may be letters of the code page.
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

content_files::listing content_files::list() const {
    listing out;
    out.names = folder_.entry_names();
    out.keys.reserve(out.names.size());
    for (const auto& e : out.names) out.keys.push_back(dos_upper(host_name_as_cp850(e)));
    // by_key holds indexes into names and keys, which stay parallel and unsorted. Ties between
    // keys are settled by name, so spellings that differ only in case have a fixed order.
    out.by_key.resize(out.names.size());
    for (std::size_t i = 0; i < out.by_key.size(); ++i) out.by_key[i] = i;
    std::sort(out.by_key.begin(), out.by_key.end(), [&](std::size_t a, std::size_t b) {
        return out.keys[a] != out.keys[b] ? out.keys[a] < out.keys[b] : out.names[a] < out.names[b];
    });
    return out;
}

std::optional<std::string> content_files::find(std::string_view name) const {
    if (!is_plain_name(name)) return std::nullopt;
    // With a held listing the folder isn't read again, so entries added since then aren't found.
    if (held_) return find(name, *held_);
    return find(name, list());
}

std::optional<std::string> content_files::find(std::string_view name, const listing& listed) const {
    if (!is_plain_name(name)) return std::nullopt;
    const std::vector<std::string>& entries = listed.names;
    const std::vector<std::string>& keys = listed.keys;

    const auto first_regular_file = [&](const std::string& wanted) -> std::optional<std::string> {
        const auto is_regular = [&](std::size_t i) {
            struct stat st {};
            // With flags 0 symbolic links are followed, so a link to a regular file counts. An
            // entry that has vanished since the listing fails here and is passed over.
            return fstatat(folder_.descriptor(), entries[i].c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
        };
        if (listed.by_key.size() == entries.size() && !entries.empty()) {
            // In key order, then name order: the first regular file of the key is the one.
            auto at = std::lower_bound(listed.by_key.begin(), listed.by_key.end(), wanted,
                                       [&](std::size_t i, const std::string& key) { return keys[i] < key; });
            for (; at != listed.by_key.end() && keys[*at] == wanted; ++at)
                if (is_regular(*at)) return entries[*at];
            return std::nullopt;
        }
        std::optional<std::string> best;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // A listing without a sorted index is scanned in full. Keeping the smallest matching
            // name gives the same answer as the sorted search.
            if (keys[i] != wanted || (best && *best <= entries[i])) continue;
            if (is_regular(i)) best = entries[i];
        }
        return best;
    };
    const std::string whole = dos_upper(name);
    // The shortened name takes precedence over the full one. When both have the same key, a second
    // search would find nothing new and is skipped.
    if (const auto short_name = dos_short_name(name)) {
        const std::string cut = dos_upper(*short_name);
        if (auto found = first_regular_file(cut)) return found;
        if (cut == whole) return std::nullopt;
    }
    return first_regular_file(whole);
}

std::unique_ptr<dos_stream> content_files::open(std::string_view name, std::string_view mode) {
    auto stream = open_stream(name, mode);
    if (!stream) {
        // Only a failed open changes these two, so the last refusal remains readable after later
        // successful opens, which clear last_error_.
        last_refused_ = dos_upper(dos_short_name(name).value_or(std::string(name)));
        last_refused_reason_ = last_error_;
    }
    return stream;
}

std::unique_ptr<dos_stream> content_files::open_stream(std::string_view name, std::string_view mode) {
    last_error_.clear();
    if (!is_plain_name(name)) {
        last_error_ = "Not a plain file name";
        return nullptr;
    }
    const auto m = parse_mode(mode);
    if (!m) {
        last_error_ = "Not a file mode";
        return nullptr;
    }

    const auto match = find(name);
    // Only 'r' needs an existing file, and "r+" does too; 'w' and 'a' create one through O_CREAT.
    if (m->kind == 'r' && !match) {
        last_error_ = error_text(ENOENT);
        return nullptr;
    }
    int flags = 0;
    switch (m->kind) {
        case 'r': flags = m->update ? O_RDWR : O_RDONLY; break;
        case 'a': flags = (m->update ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT; break;
        default: flags = (m->update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    }
    // An existing file in any spelling is the one written; a new one takes the name as given.
    const std::string host_name = match ? *match : std::string(name);
    unique_fd fd = folder_.open(host_name, flags, last_error_);
    if (!fd) return nullptr;
    dos_stream::mode stream_mode;
    stream_mode.text = m->text;
    // '+' adds the missing direction: "r+" becomes writable, "w+" and "a+" readable.
    stream_mode.readable = m->kind == 'r' || m->update;
    stream_mode.writable = m->kind != 'r' || m->update;
    stream_mode.append = m->kind == 'a';
    return std::make_unique<dos_stream>(std::move(fd), stream_mode, before_read_);
}

}  // namespace pc
