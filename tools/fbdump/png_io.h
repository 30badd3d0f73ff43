// 8-bit RGB pictures to and from PNG files, and RGB565 pixels widened to them.
#pragma once

#include "orvsys/orvint.h"

#include <string>
#include <vector>

struct png_image_rgb {
    long width = 0, height = 0;
    std::vector<u8> rgb; // width x height x 3
};

// Rows of `stride` pixels, width x height of them; pixels past count are black. Each channel
// is widened by repeating its top bits (0x7BEF gives 123, 125, 123).
png_image_rgb png_from_rgb565(const u16 *pixels, std::size_t count, long stride, long width, long height);

// The other way: 8-bit RGB narrowed to RGB565 by dropping the low bits of each channel, row
// after row without padding.
std::vector<u16> png_to_rgb565(const png_image_rgb &img);

bool png_write_rgb(const std::string &path, const png_image_rgb &img, std::string *error);

// Reads any PNG as 8-bit RGB (alpha dropped, grey widened).
bool png_read_rgb(const std::string &path, png_image_rgb *img, std::string *error);
