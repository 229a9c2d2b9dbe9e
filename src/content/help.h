// The help viewer of an image set.
#pragma once

namespace pictutor {

void gethelp();

}  // namespace pictutor
