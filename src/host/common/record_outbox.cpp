/*
 * Keeps JSON records as files in a private folder until they are sent or refused. open makes the
 * folder that keep writes into; a sender then takes paths from waiting, reads each one, and ends
 * with sent, which deletes it, or refuse, which moves it to the refused folder beside an answer
 * file. open and keep also move the oldest records there when the limits are passed. One mutex
 * covers the methods that list or change the folder; read does not take it.
 */
#include "host/common/record_outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

namespace host {

namespace {

namespace fs = std::filesystem;

// A temporary file older than this was left by a run that did not finish writing it.
constexpr auto stale_temporary = std::chrono::hours(1);
constexpr std::string_view record_ext = ".json";

std::string errno_text(int e) { return std::strerror(e); }

// Makes `folder` and the missing folders above it, each 0700; the folder itself must be a
// directory of this user's, and is made 0700 if it was not.
bool make_private_folder(const fs::path& folder, std::string& why) {
    fs::path at;
    // For "/a/b" this makes "/", "/a" and "/a/b" in turn; those that exist answer EEXIST and are
    // passed over.
    for (const fs::path& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make " + at.string() + ": " + errno_text(errno);
            return false;
        }
    }
    // EEXIST also comes back for a plain file or a link, so the last component is looked at
    // itself; lstat does not follow a link, which therefore fails the directory test below.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        why = "cannot look at " + folder.string() + ": " + errno_text(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        why = folder.string() + " is not a folder of this user's own";
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits, so a folder with one of those set is
    // put back to plain 0700 too.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        why = "cannot make " + folder.string() + " private: " + errno_text(errno);
        return false;
    }
    return true;
}

// A rename or removal is sure to outlast a power cut only once the directory holding the name has
// been synced as well.
bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// `bytes` as `folder`/`name`, whole or not at all: a temporary file of mode 0600, synced,
// renamed into place, the folder synced.
bool write_whole(const fs::path& folder, const std::string& name, std::string_view bytes, std::string& why) {
    // In the same folder, so that the rename stays within one file system and replaces the name in
    // one step. The leading dot keeps a half-written file from passing id_of, and lets open find
    // it later.
    std::string temporary = (folder / ("." + name + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // 0600
    if (fd < 0) {
        why = "cannot write in " + folder.string() + ": " + errno_text(errno);
        return false;
    }
    // The message is built before close and unlink, which may change errno.
    const auto fail = [&](const char* step) {
        why = std::string("cannot ") + step + " " + temporary + ": " + errno_text(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("sync");
    // A failed close must not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        why = "cannot write " + temporary + ": " + errno_text(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    const fs::path final_path = folder / name;
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
        why = "cannot put " + final_path.string() + " in place: " + errno_text(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // By now the file stands under its final name and is not taken back; writing the same name
    // again replaces it.
    if (!sync_folder(folder)) {
        why = "cannot sync " + folder.string() + ": " + errno_text(errno);
        return false;
    }
    return true;
}

// Lower case only. As the id becomes a file name, this also keeps out slashes and dots.
bool is_hex_id(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct waiting_file {
    fs::path path;
    fs::file_time_type time;
    std::uintmax_t size;
};

// The records in `folder`, oldest first (the same time: by name).
std::vector<waiting_file> list_records(const fs::path& folder) {
    std::vector<waiting_file> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!record_outbox::id_of(it->path().filename())) continue;
        // An error of its own for each entry: a file that vanishes meanwhile is skipped, while an
        // error in the iterator ends the listing.
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        const auto time = it->last_write_time(e);
        if (e) continue;
        const auto size = it->file_size(e);
        if (e) continue;
        files.push_back({it->path(), time, size});
    }
    std::sort(files.begin(), files.end(), [](const waiting_file& a, const waiting_file& b) {
        return a.time != b.time ? a.time < b.time : a.path.filename() < b.path.filename();
    });
    return files;
}

}  // namespace

record_outbox::record_outbox(fs::path folder, outbox_limits limits, message_sink messages)
    : folder_(std::move(folder)), limits_(limits), messages_(std::move(messages)) {}

fs::path record_outbox::default_folder(const environment& env) {
    const fs::path state = xdg_folder(env, "XDG_STATE_HOME", ".local/state");
    // An empty state folder stays empty, so that open refuses it; appending to it would give the
    // relative path pictutor/outbox.
    return state.empty() ? state : state / "pictutor" / "outbox";
}

// Takes a bare name or a whole path, and accepts exactly 37 characters: 32 hex digits and ".json".
std::optional<std::string> record_outbox::id_of(const fs::path& name) {
    const std::string s = name.filename().string();
    if (s.size() != 32 + record_ext.size() || !s.ends_with(record_ext)) return std::nullopt;
    std::string id = s.substr(0, 32);
    if (!is_hex_id(id)) return std::nullopt;
    return id;
}

bool record_outbox::open(std::string& why) {
    std::lock_guard lock(mutex_);
    if (folder_.empty() || !folder_.is_absolute()) {
        why = "no folder of the user's own for the outbox (HOME is not set)";
        return false;
    }
    if (!make_private_folder(folder_, why)) return false;
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code e;
        // A younger temporary file is left alone, since another run may still be writing it.
        if (name.starts_with(".") && it->is_regular_file(e) && now - it->last_write_time(e) > stale_temporary)
            fs::remove(it->path(), e);
    }
    // Records left by earlier runs count too, and may already be over the limits.
    enforce_limits();
    return true;
}

bool record_outbox::keep(std::string_view id, std::string_view json, std::string& why) {
    if (!is_hex_id(id)) {
        why = "the record's id is not 32 hex digits";
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!write_whole(folder_, std::string(id) + std::string(record_ext), json, why)) return false;
    enforce_limits();
    return true;
}

// The list is a snapshot: a later keep may move one of these files away, and read then gives
// nothing for it.
std::vector<fs::path> record_outbox::waiting() const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> paths;
    for (waiting_file& f : list_records(folder_)) paths.push_back(std::move(f.path));
    return paths;
}

std::optional<std::string> record_outbox::read(const fs::path& record) const {
    std::ifstream in(record, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char chunk[16 * 1024];
    // The last, short chunk makes read fail but leaves gcount above 0, so it is still appended;
    // the pass after it gets 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        // One file may be as large as the limit for the whole outbox; a byte more and nothing is
        // returned.
        if (bytes.size() > limits_.bytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

void record_outbox::sent(const fs::path& record) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    if (fs::remove(record, error)) sync_folder(folder_);
}

bool record_outbox::refuse(const fs::path& record, std::string_view answer) {
    std::lock_guard lock(mutex_);
    return refuse_locked(record, answer);
}

// Runs with mutex_ already held, by refuse or by open and keep through enforce_limits, and so must
// not lock it again.
bool record_outbox::refuse_locked(const fs::path& record, std::string_view answer) {
    const std::optional<std::string> id = id_of(record);
    if (!id) return false;
    const fs::path refused = refused_folder();
    std::string why;
    if (!make_private_folder(refused, why)) {
        if (messages_) messages_("pictutor: " + why);
        return false;
    }
    // The answer first: a record in refused/ always has its reason beside it.
    if (!write_whole(refused, *id + ".answer.txt", answer, why)) {
        if (messages_) messages_("pictutor: " + why);
        return false;
    }
    // If the move fails, the record stays waiting and its answer file stays behind; another
    // refusal writes over that answer.
    if (::rename(record.c_str(), (refused / record.filename()).c_str()) != 0) return false;
    sync_folder(refused);
    sync_folder(folder_);
    return true;
}

// Called with mutex_ held. Moves records oldest first until both limits hold: with a limit of 3
// files and 4 waiting, one goes, provided the remaining bytes fit.
void record_outbox::enforce_limits() {
    std::vector<waiting_file> files = list_records(folder_);
    std::uintmax_t total = 0;
    for (const waiting_file& f : files) total += f.size;
    std::size_t count = files.size();
    for (const waiting_file& oldest : files) {
        if (count <= limits_.files && total <= limits_.bytes) break;
        const std::string why = "more than " + std::to_string(limits_.files) + " results or " +
                                std::to_string(limits_.bytes) + " bytes were waiting";
        // The message comes only after a move that succeeded; refuse_locked reports its own
        // failures to make the folder or write the answer.
        if (refuse_locked(oldest.path, "not sent: the outbox was full (" + why + ")\n") && messages_)
            messages_("pictutor: the outbox " + folder_.string() + " is full (" + why + "): the oldest result, " +
                      oldest.path.filename().string() + ", is moved to " + refused_folder().string() +
                      " and will not be sent");
        // Counted off even when the move failed; that file stays in the folder, and the next open
        // or keep counts it again.
        --count;
        total -= oldest.size;
    }
}

}  // namespace host
