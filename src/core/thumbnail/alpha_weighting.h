#pragma once
// Colours multiplied by their alpha and back. A box resize of premultiplied pixels weighs each
// colour by its opacity, so the colour hidden under transparent pixels (a tRNS key colour, say)
// never bleeds into the visible ones.

#include "thumbnail/decoded_image.h"

namespace tamsorel {

// Multiplies the colour channels of a grey + alpha or RGBA picture by its alpha (the last
// channel). False, and nothing changed, when the picture has no alpha or is opaque everywhere.
bool premultiply_alpha(DecodedImage& img);

// Divides premultiplied colours by their alpha again; fully transparent pixels keep colour 0.
void unpremultiply_alpha(DecodedImage& img);

// The same on `pixels` pixels laid out as in a DecodedImage of that shape (one row, say).
bool premultiply_alpha(uint8_t* data, size_t pixels, uint8_t channels, SampleType type);
void unpremultiply_alpha(uint8_t* data, size_t pixels, uint8_t channels, SampleType type);

}  // namespace tamsorel
