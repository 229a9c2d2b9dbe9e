// PNG and JPEG bytes through the import's decoder: a picture within the import's bounds with
// every pixel there, or a reason and no pixels; and through the EXIF reader.
#include <cstdint>
#include <string_view>

#include "kit/image_io.h"
#include "kit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes as an EXIF block too: the decoder reaches it only inside a whole picture.
    const int orientation = kit::exif_orientation(bytes);
    if (orientation < 1 || orientation > 8) kit_fuzzing::fail("an EXIF orientation outside 1-8");
    kit::rgb_image image;
    const kit::image_read read = kit::decode_image(bytes, image);
    if (!read.ok) {
        if (read.error.empty()) kit_fuzzing::fail("a picture refused without a reason");
        if (!image.pixels.empty()) kit_fuzzing::fail("pixels of a refused picture");
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > kit::longest_image_side ||
        image.height > kit::longest_image_side ||
        std::int64_t{image.width} * image.height > kit::largest_image_pixels)
        kit_fuzzing::fail("a picture outside the import's bounds");
    if (read.orientation < 1 || read.orientation > 8) kit_fuzzing::fail("a picture turned by an orientation outside 1-8");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
        kit_fuzzing::fail("not three bytes for every pixel");
    return 0;
}
