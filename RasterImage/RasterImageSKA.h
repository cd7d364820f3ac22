// SKA decoder: a 9-byte header, a 256-colour palette and 8-bit rows, top row first.
#pragma once

#include "RasterImage.h"

class RasterImageSKA : public RasterImage {
public:
    RasterImageSKA() : RasterImage(IMAGE_TYPE_SKA) {}
    ~RasterImageSKA() override {}

    // Decodes from the file's current position. Throws nothing and sets no text of its own:
    // false on every failure (Create's text stays where Create failed).
    bool Decode(RasterFile* file);
};
