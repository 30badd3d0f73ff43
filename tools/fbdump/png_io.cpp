/*
 * Converts between 16-bit RGB565 pixels and 8-bit RGB pictures, and reads and writes those
 * pictures as PNG files through libpng's simplified png_image interface. The two conversions touch
 * no files. The read and write functions return false on failure and put libpng's message in
 * *error.
 */
#include "png_io.h"

#include <png.h>

png_image_rgb png_from_rgb565(const u16 *pixels, std::size_t count, long stride, long width, long height) {
    png_image_rgb img;
    img.width = width;
    img.height = height;
    img.rgb.assign(static_cast<std::size_t>(width * height * 3), 0);
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            // Indexing by stride skips any padding pixels at the end of each row; an index at or
            // past count gives black instead of reading past the buffer.
            const std::size_t i = static_cast<std::size_t>(y * stride + x);
            const u16 v = i < count ? pixels[i] : 0;
            const u32 r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            u8 *p = &img.rgb[static_cast<std::size_t>((y * width + x) * 3)];
            // Red and blue have 5 bits and green 6. For example, r=31 gives 248|7=255, so full
            // scale stays full scale.
            p[0] = static_cast<u8>((r << 3) | (r >> 2));
            p[1] = static_cast<u8>((g << 2) | (g >> 4));
            p[2] = static_cast<u8>((b << 3) | (b >> 2));
        }
    }
    return img;
}

std::vector<u16> png_to_rgb565(const png_image_rgb &img) {
    std::vector<u16> pixels(img.rgb.size() / 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const u8 *p = &img.rgb[i * 3];
        pixels[i] = static_cast<u16>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
    }
    return pixels;
}

bool png_write_rgb(const std::string &path, const png_image_rgb &img, std::string *error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that rows are packed at width*3 bytes, which is how rgb is
    // laid out.
    if (png_image_write_to_file(&image, path.c_str(), 0, img.rgb.data(), 0, nullptr) == 0) {
        *error = "cannot write " + path + ": " + image.message;
        return false;
    }
    return true;
}

bool png_read_rgb(const std::string &path, png_image_rgb *img, std::string *error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // Setting the format after begin_read makes finish_read convert whatever the file holds to
    // 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    // Checking first keeps PNG_IMAGE_SIZE from allocating for oversized images.
    if (image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        *error = path + " is larger than 8192x8192";
        return false;
    }
    img->width = image.width;
    img->height = image.height;
    img->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, img->rgb.data(), 0, nullptr) == 0) {
        *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    return true;
}
