// The question dialogue of a question box.
#pragma once

namespace pictutor {

// Asks the questions of boxlist[boxnum] from <boxname>.que, judges the answers clicked on the
// answer row and counts them; "Prev", "Next" and "Quit" on that row leave at once.
void questions();

}  // namespace pictutor
