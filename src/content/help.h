// The help viewer of an image set, and the paging through its lines.
#pragma once

#include <cstdint>

namespace pictutor {

// Where the viewer stands in the help text.
struct help_pages {
    std::int16_t n = 0;      // next line to draw; after a page, one past its last line
    std::int16_t i = 0;      // lines drawn on the current page
    std::int16_t u = 0;      // first line of the page
    std::int16_t count = 0;  // lines of the text
};

// One page: lines first to end - 1 (none when end == first), and which indicator it shows.
struct help_page {
    std::int16_t first;
    std::int16_t end;
    bool more;  // "For more PgDn"; otherwise "No More"
};

// The first page holds up to 20 lines, every later one up to 19.
help_page first_page(help_pages& p);
help_page page_up(help_pages& p);
help_page page_down(help_pages& p);
const char* page_indicator(const help_page& page);

// Shows "<outname>.hlp" in a window over the right half of the screen until "Cancel". Returns
// with the cursor hidden once more than on entry; the caller redraws what the window covered.
void gethelp();

}  // namespace pictutor
