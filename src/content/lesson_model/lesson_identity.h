// What names a lesson to the people who keep its results: its title, and an identity made from
// the files a student meets, the same on every host for the same files.
#pragma once

#include <filesystem>
#include <string>

#include "pc/content_files.h"

namespace pictutor {

// The first line of intro.txt (found as the program finds it) as the title screen shows it,
// trailing spaces cut; code page 850. Empty when there is no intro.txt or its first line is empty.
std::string lesson_title(const pc::content_files& files);

// The same as UTF-8, for people and pages; the folder's name when the lesson has no title.
std::string lesson_title_text(const std::filesystem::path& folder);

// "sha256:" and 64 hex digits over intro.txt and every file the walk from TOP reaches, in the
// byte order of their names: each file's name, a NUL, its length (8 bytes, little-endian) and
// its bytes. Unreadable files add their name and a length of 0.
std::string lesson_identity(const pc::content_files& files, const pc::content_files::listing& listed);

}  // namespace pictutor
