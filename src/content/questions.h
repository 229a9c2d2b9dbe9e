// The question dialogue of a question box.
#pragma once

namespace pictutor {

void questions();

}  // namespace pictutor
