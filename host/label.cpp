/*
 * Draws one line of text into an RGBA image with FreeType. It opens the first font in kFontPaths
 * that loads, renders each glyph as a coverage bitmap, and blends white over the image by that
 * coverage. The pen then moves by the glyph's advance. The face and library are freed before
 * returning, and the error paths free what was made so far.
 */
#include "host/label.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace host {

namespace {

const char* const kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};

}  // namespace

bool drawLabel(fx::Image& image, int x, int y, int pixelHeight, const std::string& text, std::string& error) {
  FT_Library ft = nullptr;
  if (FT_Init_FreeType(&ft)) {
    error = "cannot start FreeType";
    return false;
  }
  FT_Face face = nullptr;
  for (const char* path : kFontPaths)
    if (!FT_New_Face(ft, path, 0, &face)) break;
  if (!face) {
    FT_Done_FreeType(ft);
    error = "no font found (install fonts-dejavu-core)";
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelHeight));
  int penX = x;
  // Each byte is its own character code, so a multi-byte UTF-8 character becomes several separate
  // codes.
  for (unsigned char ch : text) {
    // A glyph that fails to load is skipped without moving the pen.
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) continue;
    FT_GlyphSlot g = face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        int px = penX + g->bitmap_left + int(col);
        // bitmap_top is the glyph's height above the baseline, so subtracting it from y gives the
        // image row of the bitmap's first row.
        int py = y - g->bitmap_top + int(row);
        if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
        unsigned cov = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col];
        uint8_t* p = image.pixel(px, py);
        // Blends toward white by coverage. With p = 100 and cov = 128, (100 * 127 + 255 * 128) /
        // 255 = 45340 / 255, which gives 177.
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * (255 - cov) + 255 * cov) / 255);
        p[3] = 255;
      }
    }
    // The advance is in 26.6 fixed point, so shifting right by 6 gives whole pixels.
    penX += int(g->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(ft);
  return true;
}

}  // namespace host
