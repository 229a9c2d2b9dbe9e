// Paging through a help text: which lines each page shows and what its indicator says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/help.h"

namespace {

using pictutor::help_page;
using pictutor::help_pages;

// Drives the help pager through scripted and exhaustive key presses and checks the line range, the
// "more" flag and the counters left in the shared help_pages object. Each scenario sets a line
// count on a new object, opens it with the first page, then pages on from the state the previous
// press left, so the order of presses matters. One test compares readable page descriptions with a
// table; others sweep lengths from 0 to 300 for bounds and full coverage, and the last pins the
// indicator wording.
enum class press { first, up, down };

// "0-19 more", "39-44 end", "none end": the lines shown and the indicator.
std::string describe(const help_page& page) {
    // The end is exclusive, so first 39 and end 45 print as "39-44". An empty page has no last
    // line and would print a reversed range, hence "none".
    const std::string lines =
        page.end == page.first ? "none" : std::to_string(page.first) + "-" + std::to_string(page.end - 1);
    return lines + (page.more ? " more" : " end");
}

help_page apply(help_pages& p, press what) {
    switch (what) {
    case press::first: return pictutor::first_page(p);
    case press::up: return pictutor::page_up(p);
    case press::down: return pictutor::page_down(p);
    }
    // Reached only if the value matches no enumerator.
    return {};
}

struct step {
    press what;
    const char* shows;
};

struct paging_case {
    const char* name;
    std::int16_t count;
    std::vector<step> steps;  // from opening on
};

TEST(HelpPages, PagesAndIndicatorsFromOpening) {
    const paging_case cases[] = {
        {"45 lines down to the end and back up",
         45,
         {{press::first, "0-19 more"},
          {press::down, "20-38 more"},
          {press::down, "39-44 end"},
          {press::up, "20-38 more"},
          {press::up, "1-19 more"},
          {press::up, "0-18 more"}}},
        {"PgUp on the first page of 19 lines", 19, {{press::first, "0-18 end"}, {press::up, "0-18 end"}}},
        {"PgUp on the first page of 30 lines", 30, {{press::first, "0-19 more"}, {press::up, "0-18 more"}}},
        // Line 19 is hidden again, yet the indicator counts it as the one line left.
        {"PgUp on the first page of 20 lines", 20, {{press::first, "0-19 end"}, {press::up, "0-18 end"}}},
        {"21 lines: the last line comes with the ten before it",
         21,
         {{press::first, "0-19 end"}, {press::down, "10-20 end"}}},
        {"40 lines: the last line comes with the ten before it",
         40,
         {{press::first, "0-19 more"}, {press::down, "20-38 end"}, {press::down, "29-39 end"}}},
        {"39 lines: a page past the end is empty, PgUp comes back",
         39,
         {{press::first, "0-19 more"},
          {press::down, "20-38 end"},
          {press::down, "none end"},
          {press::down, "none end"},
          {press::up, "20-38 end"}}},
        {"22 lines: two left over need no step back", 22, {{press::first, "0-19 more"}, {press::down, "20-21 end"}}},
        {"one line", 1, {{press::first, "0-0 end"}, {press::down, "none end"}, {press::up, "0-0 end"}}},
        {"empty text",
         0,
         {{press::first, "none end"}, {press::down, "none end"}, {press::up, "none end"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        help_pages p;
        p.count = c.count;
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            const help_page page = apply(p, c.steps[k].what);
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(describe(page), c.steps[k].shows);
            // For "39-44 end" this expects 6, and the next check expects 45.
            EXPECT_EQ(p.i, page.end - page.first) << "lines drawn on the page";
            EXPECT_EQ(p.n, page.end) << "next line after the page";
        }
    }
}

TEST(HelpPages, EveryPressStaysInsideTheText) {
    // Every sequence of up to eight presses, for every length the table can hold.
    for (std::int16_t count = 0; count <= 300; ++count) {
        // Bit k picks press k, lowest bit first, 1 for PgDn and 0 for PgUp: 5 means down, up,
        // down, then five times up.
        for (unsigned presses = 0; presses < (1u << 8); ++presses) {
            help_pages p;
            p.count = count;
            help_page page = pictutor::first_page(p);
            for (int k = 0; k < 8; ++k) {
                // At k == 0 the page is still the opening one, which may hold one line more.
                const int limit = k == 0 ? 20 : 19;
                ASSERT_GE(page.first, 0) << "count " << count << " presses " << presses;
                ASSERT_LE(page.first, page.end);
                ASSERT_LE(page.end, count) << "count " << count << " presses " << presses;
                ASSERT_LE(page.end - page.first, limit);
                page = (presses >> k) & 1u ? pictutor::page_down(p) : pictutor::page_up(p);
            }
        }
    }
}

TEST(HelpPages, PagingDownShowsEveryLineAndEndsWithNoMore) {
    for (std::int16_t count = 0; count <= 300; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        help_pages p;
        p.count = count;
        std::vector<bool> seen(static_cast<std::size_t>(count), false);
        help_page page = pictutor::first_page(p);
        // The bound stops a pager that never reaches an empty page. 300 lines need 16 filled pages
        // and the empty one, so 20 rounds are enough.
        for (int guard = 0; guard < 20; ++guard) {
            // Pages may overlap after a step back, so lines are marked and not counted.
            for (int n = page.first; n < page.end; ++n) seen[static_cast<std::size_t>(n)] = true;
            if (page.end == page.first) break;
            page = pictutor::page_down(p);
        }
        EXPECT_FALSE(page.more) << "the empty page past the end";
        for (int n = 0; n < count; ++n) EXPECT_TRUE(seen[static_cast<std::size_t>(n)]) << "line " << n;
    }
}

TEST(HelpPages, IndicatorTexts) {
    // Both calls use the same range, so only the flag can change the text.
    EXPECT_STREQ(pictutor::page_indicator({0, 20, true}), "For more PgDn");
    EXPECT_STREQ(pictutor::page_indicator({0, 20, false}), "No More");
}

}  // namespace
