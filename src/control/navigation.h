// Moving through the stack of image sets: down into a sub-image, back to the one above.
#pragma once

namespace pictutor {

// Pushes the current stem and loads the image set `stem`.
void push_image_set(const char (&stem)[15]);
// Records the subscore of the image set being left, pops the stack and loads the one above.
void go_back();
// The navigation loop's cursor, as the loop arms it before each click: the cross, its ranges
// over the picture and its starting place, shown.
void arm_navigation_cursor();

int main();

}  // namespace pictutor
