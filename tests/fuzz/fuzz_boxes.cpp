// Box records through getdata, then used as the navigation loop uses them: each box hit-tested
// and outlined at its middle, the file name of its questions looked up, and the first sub-image
// box opened.
#include "content/content_file.h"
#include "content/image_set.h"
#include "control/navigation.h"
#include "fuzz_harness.h"
#include "screen/events.h"

namespace {

void use_boxes() {
    using namespace pictutor;
    getdata();
    if (count < 0 || count > 10) fuzzing::fail("count outside boxlist");
    const int boxes = count;
    for (int i = 1; i < boxes; ++i) {
        const boxdata& b = boxlist[i];
        const int hit = whichbox((b.x1b + b.x2b) / 2, (b.y1b + b.y2b) / 2);
        if (hit < 0 || hit >= boxes) fuzzing::fail("whichbox gave no box of the list");
        if (b.subbox != 1) {
            const std::string name = content_file_name(b.boxname, sizeof b.boxname, ".que");
            if (stream* s = pictutor::fopen(name.c_str(), "rb")) pictutor::fclose(s);
        }
    }
    for (int i = 1; i < boxes; ++i) {
        if (boxlist[i].subbox == 1) {
            push_image_set(boxlist[i].boxname);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzzing::write_top_image_set("TOP.dat"), true);
    (void)ready;
    fuzzing::lesson().write("TOP.dat", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzzing::run_on_this_thread(use_boxes);
    return 0;
}
