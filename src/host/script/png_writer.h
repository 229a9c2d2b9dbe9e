// PNG files of presented frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

// Writes `width` x `height` pixels given as 0x00RRGGBB, row-major, as an 8-bit RGB PNG.
// False with a message in `error` when the file cannot be written.
bool write_png(const std::filesystem::path& path, int width, int height, const std::uint32_t* pixels,
               std::string& error);
// The same PNG as bytes, for a caller that writes files its own way.
bool encode_png(int width, int height, const std::uint32_t* pixels, std::string& png, std::string& error);

}  // namespace host
