#include "effects/phone_lcd/shaders.h"

namespace fx {

// The look is split in two halves so that the per-cell decision can be made
// once per cell (lcdCellOn) and the per-pixel drawing (lcdPixel) can read it
// back. Every form of the look runs exactly these functions on exactly the
// same values, so all forms produce the same bits:
// - by default effect() decides every pixel's cell itself (four taps each);
// - with LCD_CELL_TEXTURE defined it reads the decision from uCells, which
//   the cell pass (kLcdCellMain) filled with lcdCellOn for every cell.
const char* const kPhoneLcdBody = R"(
// 4x4 ordered dither, row by row; it repeats every 4 cells, not pixels.
const float B4[16] = float[16](0.0, 8.0, 2.0, 10.0,
                               12.0, 4.0, 14.0, 6.0,
                               3.0, 11.0, 1.0, 9.0,
                               15.0, 7.0, 13.0, 5.0);
uniform sampler2D uAuto;  // r, g: the frame's 10th and 90th percentile luma

void screen(int k, out vec3 bg, out vec3 ink) {
  if (k == 1) {
    bg = vec3(0.62, 0.66, 0.60); ink = vec3(0.10, 0.12, 0.12);
  } else if (k == 2) {
    bg = vec3(0.22, 0.48, 0.86); ink = vec3(0.02, 0.05, 0.20);
  } else if (k == 3) {
    bg = vec3(0.95, 0.62, 0.12); ink = vec3(0.25, 0.08, 0.02);
  } else if (k == 4) {
    bg = vec3(0.06, 0.03, 0.02); ink = vec3(1.0, 0.45, 0.05);
  } else {
    bg = vec3(0.150, 0.385, 0.300); ink = vec3(0.030, 0.118, 0.190);
  }
}

// The cell size in output pixels; sizes are stated for a 1080-pixel short side.
float lcdCellSize() {
  float unit = min(uRes.x, uRes.y) / 1080.0;
  return mix(2.0, 24.0, uP[0] * uP[0]) * unit;
}

// 1.0 when the cell with integer coordinates `cell` shows ink, else 0.0.
float lcdCellOn(vec2 cell, float ps) {
  vec2 cuv = (cell + 0.5) * ps / uRes;
  vec2 o = vec2(0.25 * ps, 0.25 * ps) / uRes;
  // Mean straight luma of four taps on the cell's diagonals: every pixel of
  // a cell decides alike.
  float l = 0.25 * (fxLuma(srcRGB(cuv + o)) + fxLuma(srcRGB(cuv - o)) +
                    fxLuma(srcRGB(cuv + vec2(o.x, -o.y))) + fxLuma(srcRGB(cuv + vec2(-o.x, o.y))));
  ivec2 bi = ivec2(mod(cell, 4.0));
  float cut = mix(0.6, 0.05, uP[1]);
  if (uP[7] > 0.5) {
    vec2 pr = texture(uAuto, vec2(0.5, 0.5)).rg;
    // Same relative place in this frame's range as the fixed cut has in a
    // reference scene with percentiles 0.040 and 0.603.
    float ca = pr.x + (cut - 0.040) / 0.563 * (pr.y - pr.x);
    cut = mix(cut, ca, smoothstep(0.05, 0.25, pr.y - pr.x));
  }
  float th = cut + ((B4[bi.y * 4 + bi.x] + 0.5) / 16.0 - 0.5) * uP[2] * 0.5;
  float on = l <= th ? 1.0 : 0.0;
  if (uP[5] > 0.5) on = 1.0 - on;
  return on;
}

// The look at output position uv (px in pixels) for a cell that is `on`.
vec4 lcdPixel(vec2 uv, vec2 px, float ps, float on, float a) {
  vec3 bg;
  vec3 ink;
  screen(int(uP[4] + 0.5), bg, ink);
  bg *= 0.94 + 0.10 * (1.0 - length(uv - 0.5));
  vec2 g = fract(px / ps);
  float gap = max(g.x, g.y) >= 1.0 - 0.14 * uP[3] * 2.0 ? 1.0 : 0.0;
  vec3 pix = mix(bg, ink, on * (1.0 - gap * 0.55));
  pix = mix(pix, bg * 1.06, gap * uP[3] * (1.0 - on) * 0.6);
  vec3 col = pix * scanV(px, uP[6]);
  return vec4(col * a, a);
}

#ifdef LCD_CELL_TEXTURE
uniform sampler2D uCells;  // r: lcdCellOn of each cell, one texel per cell
#endif

vec4 effect(vec2 uv) {
  vec2 px = uv * uRes;
  float a = srcA(uv);
  float ps = lcdCellSize();
  vec2 cell = floor(px / ps);
#ifdef LCD_CELL_TEXTURE
  float on = texelFetch(uCells, ivec2(cell), 0).r;
#else
  float on = lcdCellOn(cell, ps);
#endif
  return lcdPixel(uv, px, ps, on, a);
}
)";

const char* const kLcdCellTextureDefine = "#define LCD_CELL_TEXTURE\n";

const char* const kLcdCellMain = R"(
void main() {
  fragColor = vec4(lcdCellOn(floor(gl_FragCoord.xy), lcdCellSize()), 0.0, 0.0, 1.0);
}
)";

}  // namespace fx
