#include "content/content_file.h"

#include <cstring>

namespace pictutor {

std::string content_file_name(const char* stem, std::size_t stem_capacity, const char* extension) {
    // A stem field holds at most capacity - 1 characters before its NUL, whichever field it is:
    // a box name opens the same file as a question box and as a sub-image box.
    const std::size_t length = stem_capacity == 0 ? 0 : strnlen(stem, stem_capacity - 1);
    return std::string(stem, length) + extension;
}

void cant_open_file() {
    printf("cant open file ");
    exit(1);
}

stream* open_content_file(const std::string& name, const char* mode) {
    stream* s = fopen(name.c_str(), mode);
    if (s == nullptr) cant_open_file();
    return s;
}

}  // namespace pictutor
