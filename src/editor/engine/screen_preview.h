// Screens of a lesson folder as the program draws them, for the editor's previews: each one a
// short run of the program on the calling thread, its waits answered from inside the yield
// until the screen asked for is up, then the machine switched off. No threads: the same code
// runs natively and in the page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "content/lesson_model/lesson_walk.h"
#include "pc/content_files.h"
#include "pc/display.h"

namespace editor {

struct preview {
    pc::frame frame;      // palette indices and palette, without the mouse cursor
    std::string console;  // what the program printed ("cant open file " when a file is missing)
    bool complete = false;  // the screen asked for is the one shown
};

enum class question_stage {
    question,     // the question with its answers
    verdict,      // the verdict on the right answer
    explanation,  // the explanation the right button shows on the verdict (when there is one)
};

// The student the previews are signed in as, with questions on.
constexpr const char* preview_first_name = "Student";
constexpr const char* preview_last_name = "Example";

// The screen of image set `stem` (code page 850) just after it loads, as the navigation loop
// then shows it. `listed`, when given, is the folder's listing to look names up in.
preview preview_image_set(const std::filesystem::path& folder, const std::string& stem,
                          std::shared_ptr<const pc::content_files::listing> listed = nullptr);

// The title screen with the first name prompt.
preview preview_title(const std::filesystem::path& folder,
                      std::shared_ptr<const pc::content_files::listing> listed = nullptr);

// Previews of one folder, keeping its listing and walk until told the files changed.
class screen_previewer {
public:
    explicit screen_previewer(std::filesystem::path folder);

    // A file was written or removed: the listing and the walk are made again when next needed.
    void files_changed();

    preview image_set(const std::string& stem);
    preview title();
    // Question `k` (0-based, among the questions the dialogue can reach, in file order) of the
    // question file `que` (its name in the folder, or the box's name), at `stage`. The dialogue
    // is shown over the first image set whose box opens it, that box outlined as a click on it
    // leaves it; over an empty screen when no box opens it.
    preview question(const std::string& que, std::size_t k, question_stage stage);
    // Page `page` (0-based) of the help viewer of image set `stem`, as PgDn pages it.
    preview help(const std::string& stem, std::size_t page);

    const std::filesystem::path& folder() const { return folder_; }
    std::shared_ptr<const pc::content_files::listing> listing();
    const pictutor::lesson_walk& walk();

private:
    std::filesystem::path folder_;
    std::shared_ptr<const pc::content_files::listing> listed_;
    std::optional<pictutor::lesson_walk> walk_;
};

}  // namespace editor
