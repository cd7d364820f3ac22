// Rows of 8-bit red, green, blue samples into the bitmap's blue, green, red order: the one row
// routine that every decoder with such rows calls.
#pragma once

#include <cstddef>

#include "wintypes.h"

// pixels pixels of srcPixelBytes bytes each (3 or more: red, green, blue, then samples that are
// skipped) into blue, green, red triples at dst, which must not overlap src.
void RgbToBgrRow(const BYTE* src, size_t srcPixelBytes, BYTE* dst, size_t pixels);
