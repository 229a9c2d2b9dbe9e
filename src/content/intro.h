// The title screen and the student's sign-in.
#pragma once

namespace pictutor {

void getintro();

}  // namespace pictutor
