// A published lesson as the editor works on it in the class server: its draft in the store
// (the published files until a teacher saves one), saved by one teacher, published into what
// students get. One is made for each request, its edit version read once at the start: every
// save and publish is then made on that version, and refused when the store has moved on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "editor/service/lesson_workspace.h"
#include "server/store/result_store.h"

namespace server::teacher {

class store_workspace final : public editor::lesson_workspace {
public:
    // Nothing when no lesson is published as `lesson`. `player`: the browser's player that
    // publishing gathers the site with, as `publish` does.
    static std::optional<store_workspace> open(result_store& store, const std::string& lesson, const std::string& teacher,
                                               const std::filesystem::path& player);

    std::string name() const override { return lesson_.name; }
    std::string title() const override { return lesson_.title; }
    std::string key() const override { return "pictutor-server:" + lesson_.name; }
    std::string version() const override { return std::to_string(edits_.version); }
    bool is_source() const override { return false; }
    // Always: the server publishes its drafts (publish() says when there is none yet).
    bool can_publish() const override { return true; }

    std::vector<editor::file_entry> files() const override;
    std::optional<std::string> read(std::string_view name) const override;
    // Throws std::runtime_error, with conflicted() set, when the lesson was saved or published
    // since this workspace read its version.
    editor::save_result save(const editor::save_request& request) override;
    // The draft checked and gathered as `publish` gathers a lesson folder; `refused` with check's
    // findings when it has errors.
    std::string publish() override;

    // Whether the last save or publish found its base gone.
    bool conflicted() const { return conflicted_; }
    // The store's failure, when a question to it failed: the editor is told only that it did.
    const std::optional<store_error>& store_failure() const { return failure_; }
    const lesson_edits& edits() const { return edits_; }

private:
    store_workspace(result_store& store, lesson_info lesson, lesson_edits edits, std::string teacher,
                    std::filesystem::path player);
    [[noreturn]] void conflict();
    // `ask` of the store; a store_error kept and told on as a plain failure.
    template <class Ask>
    auto asking(Ask ask) const -> decltype(ask());

    result_store* store_;
    lesson_info lesson_;
    lesson_edits edits_;
    std::string teacher_;
    std::filesystem::path player_;
    bool conflicted_ = false;
    mutable std::optional<store_error> failure_;
};

}  // namespace server::teacher
