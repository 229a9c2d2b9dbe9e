// A picture file through get_image: read into the picture buffer and drawn with putimage.
#include "content/image_set.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzzing::write_top_image_set("TOP.pic"), true);
    (void)ready;
    fuzzing::lesson().write("TOP.pic", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzzing::run_on_this_thread([] {
        pictutor::get_image();
        if (pictutor::buffer != nullptr) fuzzing::fail("the picture buffer outlives the load");
    });
    return 0;
}
