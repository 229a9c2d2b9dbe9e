// A palette file through get_palette: installing it, choosing the colour roles and drawing the
// panels in them.
#include "content/image_set.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::lesson().write("TOP.pal", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzzing::run_on_this_thread([] {
        pictutor::get_palette();
        // The roles index the palette in every drawing that follows.
        for (const int role : {pictutor::white, pictutor::black, pictutor::middle})
            if (role < 0 || role > 15) fuzzing::fail("a colour role outside the palette");
    });
    return 0;
}
