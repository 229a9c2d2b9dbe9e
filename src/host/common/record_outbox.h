// The desktop's outbox: answer records kept as files until the class server has stored them.
// One file a record, `<id>.json`, written whole before anything is sent, so that a crash, a
// power cut or a server that is down loses nothing; refused records go to `refused/` beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/server_setting.h"

namespace host {

struct outbox_limits {
    std::size_t files = 10000;
    std::uintmax_t bytes = 64u * 1024 * 1024;
};

using message_sink = std::function<void(const std::string&)>;

class record_outbox {
public:
    // `messages` hears of records moved aside because the outbox was full.
    explicit record_outbox(std::filesystem::path folder, outbox_limits limits = {}, message_sink messages = {});

    // $XDG_STATE_HOME/pictutor/outbox, else ~/.local/state/pictutor/outbox ("" without a home).
    static std::filesystem::path default_folder(const environment& env);

    // Makes the folder (mode 0700, and the missing folders above it), clears what a crash left
    // half written and moves aside what is over the limits. False, with the reason, when the
    // folder cannot be made or is not the user's own.
    bool open(std::string& why);

    // Keeps one record as <id>.json: a temporary file, synced, renamed into place, the folder
    // synced. `id` is the record's 32 hex digits. False, with the reason, when it is not kept.
    bool keep(std::string_view id, std::string_view json, std::string& why);

    // The records waiting, oldest first.
    std::vector<std::filesystem::path> waiting() const;
    // A record's bytes; nothing when it is gone or larger than the limit.
    std::optional<std::string> read(const std::filesystem::path& record) const;
    // The server has stored it.
    void sent(const std::filesystem::path& record);
    // The server will never take it: moved to refused/ with `answer` beside it (<id>.answer.txt).
    bool refuse(const std::filesystem::path& record, std::string_view answer);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path refused_folder() const { return folder_.parent_path() / "refused"; }

    // The record's id when `name` is a record's file name ("<32 hex>.json").
    static std::optional<std::string> id_of(const std::filesystem::path& name);

private:
    void enforce_limits();
    bool refuse_locked(const std::filesystem::path& record, std::string_view answer);

    std::filesystem::path folder_;
    outbox_limits limits_;
    message_sink messages_;
    mutable std::mutex mutex_;  // the program's thread keeps, the sender's sends
};

}  // namespace host
