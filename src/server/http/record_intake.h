// An answer record as a page or a program sends it (docs/answer-record.md), read and checked
// before the store sees it: UTF-8 JSON of the record's own shape, nothing more deeply nested,
// an id of 32 hex digits, texts of the lengths the program gives them.
#pragma once

#include <optional>
#include <string>

#include "server/store/result_store.h"

namespace server {

struct record_intake {
    std::optional<record_row> row;
    std::string error;  // why not, for the sender: short, and never the body itself
};

// The record in `body`, sent under the lesson `lesson`.
record_intake read_record(const std::string& body, const std::string& lesson);

}  // namespace server
