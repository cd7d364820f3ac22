// Reads a symbol image back the way a real client does: libpng to grey, then zbar.
#pragma once

#include <png.h>
#include <zbar.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qrscan {

// zbar.h puts its C API into namespace zbar when compiled as C++.
using namespace zbar;

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // one byte a pixel, rows top to bottom
};

struct PngImageFree {
    void operator()(png_image* image) const { png_image_free(image); }
};

// Any PNG form (palette, grey, RGB, alpha composited on white) as 8-bit grey.
// Empty image when the file is missing or not a PNG.
inline GreyImage ReadPngGrey(const std::string& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    std::unique_ptr<png_image, PngImageFree> guard(&image);
    image.format = PNG_FORMAT_GRAY;
    GreyImage grey;
    grey.width = static_cast<int>(image.width);
    grey.height = static_cast<int>(image.height);
    grey.pixels.resize(PNG_IMAGE_SIZE(image));
    png_color white = {255, 255, 255};
    if (!png_image_finish_read(&image, &white, grey.pixels.data(), 0, nullptr))
        return {};
    return grey;
}

// A margin of one value around the image: zbar needs a quiet zone the symbol may lack.
inline GreyImage WithMargin(const GreyImage& in, int margin, unsigned char value = 255)
{
    GreyImage out;
    out.width = in.width + 2 * margin;
    out.height = in.height + 2 * margin;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, value);
    for (int y = 0; y < in.height; ++y)
        std::copy_n(&in.pixels[static_cast<size_t>(y) * in.width], in.width,
                    &out.pixels[static_cast<size_t>(y + margin) * out.width + margin]);
    return out;
}

// Each pixel as a factor x factor block: a module of one pixel is too fine for zbar.
inline GreyImage Enlarged(const GreyImage& in, int factor)
{
    GreyImage out;
    out.width = in.width * factor;
    out.height = in.height * factor;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                in.pixels[static_cast<size_t>(y / factor) * in.width + x / factor];
    return out;
}

struct ScannerDestroy {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageDestroy {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

// The data bytes of every QR Code symbol found, unconverted (zbar would otherwise guess a
// character set and hand back UTF-8).
inline std::vector<std::string> DecodeQr(const GreyImage& grey)
{
    std::unique_ptr<zbar_image_scanner_t, ScannerDestroy> scanner(zbar_image_scanner_create());
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

    std::unique_ptr<zbar_image_t, ImageDestroy> image(zbar_image_create());
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), grey.width, grey.height);
    zbar_image_set_data(image.get(), grey.pixels.data(), grey.pixels.size(), nullptr);

    std::vector<std::string> found;
    if (zbar_scan_image(scanner.get(), image.get()) <= 0)
        return found;
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s; s = zbar_symbol_next(s))
        found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    return found;
}

// The image without the given number of pixels at each side.
inline GreyImage Cropped(const GreyImage& in, int left, int top, int right, int bottom)
{
    GreyImage out;
    out.width = std::max(0, in.width - left - right);
    out.height = std::max(0, in.height - top - bottom);
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* row = &in.pixels[static_cast<size_t>(y + top) * in.width + left];
        out.pixels.insert(out.pixels.end(), row, row + out.width);
    }
    return out;
}

// Decodes a symbol image with a quiet zone added and small modules enlarged.
inline std::vector<std::string> DecodeQrImage(GreyImage grey)
{
    if (grey.pixels.empty())
        return {};
    constexpr int SmallestSide = 300;
    int factor = std::max(1, SmallestSide / std::max(1, std::min(grey.width, grey.height)));
    if (factor > 1)
        grey = Enlarged(grey, factor);
    return DecodeQr(WithMargin(grey, std::max(32, grey.width / 8)));
}

// Reads a PNG symbol file and decodes it. Empty when the file cannot be read or holds no
// readable symbol.
inline std::vector<std::string> DecodeQrFile(const std::string& path)
{
    return DecodeQrImage(ReadPngGrey(path));
}

}  // namespace qrscan
