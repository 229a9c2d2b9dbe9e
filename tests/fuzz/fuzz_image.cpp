// PNG and JPEG bytes through the import's decoder: a picture within the import's bounds with
// every pixel there, or a reason and no pixels.
#include <cstdint>
#include <string_view>

#include "kit/image_io.h"
#include "kit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kit::rgb_image image;
    const kit::image_read read = kit::decode_image(std::string_view(reinterpret_cast<const char*>(data), size), image);
    if (!read.ok) {
        if (read.error.empty()) kit_fuzzing::fail("a picture refused without a reason");
        if (!image.pixels.empty()) kit_fuzzing::fail("pixels of a refused picture");
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > kit::longest_image_side ||
        image.height > kit::longest_image_side ||
        std::int64_t{image.width} * image.height > kit::largest_image_pixels)
        kit_fuzzing::fail("a picture outside the import's bounds");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
        kit_fuzzing::fail("not three bytes for every pixel");
    return 0;
}
