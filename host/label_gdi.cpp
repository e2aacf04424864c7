// The Windows form of the sheet labels: GDI draws the text anti-aliased,
// white on black, into a small bitmap whose brightness is then used as
// coverage, the same way the FreeType form blends its glyphs.
#include "host/label.h"

#include <windows.h>

namespace host {

bool drawLabel(fx::Image& image, int x, int y, int pixelHeight, const std::string& text, std::string& error) {
  // The first call only measures the length in UTF-16 units. Empty or unconvertible text leaves
  // wide empty.
  int wn = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(wn > 0 ? wn : 0), L'\0');
  if (wn > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), wn);

  HDC dc = CreateCompatibleDC(nullptr);
  // A negative height asks GDI for a character height of pixelHeight, without internal leading.
  HFONT font = CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
  if (!dc || !font) {
    if (font) DeleteObject(font);
    if (dc) DeleteDC(dc);
    error = "cannot create a GDI font";
    return false;
  }
  HGDIOBJ oldFont = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &extent);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The width is at least 1, so empty text still makes a valid bitmap. The height falls back to
  // pixelHeight when the metrics give none.
  const int w = extent.cx > 0 ? extent.cx : 1, h = tm.tmHeight > 0 ? int(tm.tmHeight) : pixelHeight;

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top row first
  bi.bmiHeader.biPlanes = 1;
  // 32 bits per pixel gives four bytes per texel, which the indexing below assumes.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap && bits;
  if (ok) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, OPAQUE);
    TextOutW(dc, 0, 0, wide.c_str(), int(wide.size()));
    // Flushes GDI's batched drawing, so the text is in bits before it is read.
    GdiFlush();
    const auto* px = static_cast<const uint8_t*>(bits);
    // Puts the baseline at y. With y = 40 and an ascent of 15, bitmap row 0 lands on image row 25.
    const int top = y - int(tm.tmAscent);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        int px_x = x + col, px_y = top + row;
        if (px_x < 0 || px_y < 0 || px_x >= image.width || px_y >= image.height) continue;
        // Offset 1 is the green byte. Text drawn white on black makes its brightness usable as
        // coverage.
        unsigned cov = px[(size_t(row) * size_t(w) + size_t(col)) * 4 + 1];
        uint8_t* p = image.pixel(px_x, px_y);
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * (255 - cov) + 255 * cov) / 255);
        p[3] = 255;
      }
    // The bitmap is unselected before it is deleted, since GDI will not delete an object still
    // selected into a DC.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
  } else {
    error = "cannot create a GDI bitmap";
  }
  // Runs on both paths, so the font and DC are freed whether or not the bitmap was made.
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteDC(dc);
  return ok;
}

}  // namespace host
