// The lesson files' formats, pure (no machine, no files): the one place the program, the
// authoring kit and the test builders learn them.
#pragma once

#include "content/lesson_format/boxes.h"
#include "content/lesson_format/palette.h"
#include "content/lesson_format/picture.h"
#include "content/lesson_format/question_file.h"
#include "content/lesson_format/text_lines.h"
