/*
 * Turns an author's picture into a lesson picture by chaining the steps of resampling, palette
 * choice, mapping and error measurement. The palette goes through the program's colour roles
 * before any pixel is mapped, so mapping, the measured error and the stored palette all use the
 * same colours.
 */
#include "kit/picture_import.h"

#include "pc/display.h"

namespace kit {

shown_colours colours_shown(const pictutor::palette_values& palette) {
    const pictutor::colour_roles roles = pictutor::choose_colour_roles(palette);
    shown_colours out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pc::palette_register_value(roles.shown[i]);
    return out;
}

// `labs` holds the CIELAB value of each fitted pixel at the same index; the later steps take both
// and rely on that match.
imported_picture import_picture(const rgb_image& source, const import_options& options) {
    const linear_picture fitted = resample(source, pictutor::picture_width, pictutor::picture_height, options.fit);
    std::vector<lab> labs(fitted.pixels.size());
    for (std::size_t i = 0; i < labs.size(); ++i) labs[i] = to_lab(fitted.pixels[i]);

    imported_picture out;
    const pictutor::palette_values wanted = options.palette ? *options.palette : choose_palette(fitted, labs);
    out.colours = colours_shown(wanted);
    for (std::size_t i = 0; i < out.colours.size(); ++i) out.palette[i] = out.colours[i];
    out.picture.width = fitted.width;
    out.picture.height = fitted.height;
    out.picture.indices = map_to_palette(fitted, labs, out.colours, options.dither);
    out.error = measure_error(fitted, labs, out.picture.indices, out.colours);
    return out;
}

}  // namespace kit
