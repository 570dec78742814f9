/* The page's picture converter in WebAssembly (wasm32 with SIMD): scales a
   part of an I420 picture to RGBA and converts it in one pass, as the
   page's JavaScript converter in lumvara.js does, byte for byte the same.
   A grid's tile converts each of its pictures, so this runs hundreds of
   times a second in one page.

   Each output pixel takes the mean of the four luma samples around its
   centre (columns x0 and x1 of `cols`, rows y0 and y1 of `rows`) and the
   chroma pair of column cx in row y1 / 2. The caller works out the columns
   and rows (placement, mirroring) and the 16.16 fixed-point colour
   coefficients; this file only walks them. Built freestanding: no C
   library, the page's memory imported. */
#include <stdint.h>
#include <wasm_simd128.h>

typedef struct {
  int32_t ky;  /* luma scale */
  int32_t y0;  /* luma offset (16 video range, 0 full range) */
  int32_t krv; /* V into red */
  int32_t kgu; /* U out of green */
  int32_t kgv; /* V out of green */
  int32_t kbu; /* U into blue */
} Coefficients;

static inline uint8_t clamp8(int32_t value) { return value < 0 ? 0 : value > 255 ? 255 : (uint8_t)value; }

/* One pixel from its luma mean and chroma pair. */
static inline void colour1(const Coefficients* k, int32_t lum, int32_t u, int32_t v, uint8_t* out) {
  const int32_t l = k->ky * (lum - k->y0) + 32768;
  out[0] = clamp8((l + k->krv * (v - 128)) >> 16);
  out[1] = clamp8((l - k->kgu * (u - 128) - k->kgv * (v - 128)) >> 16);
  out[2] = clamp8((l + k->kbu * (u - 128)) >> 16);
  out[3] = 255;
}

/* Eight pixels from eight luma means (u16 lanes) and eight chroma pairs (the
   low eight u8 lanes of u and v); the same arithmetic as colour1, four
   lanes of 32 bits at a time, clamped by saturating narrowing. */
static inline void colour8(const Coefficients* k, v128_t lum, v128_t u8, v128_t v8, uint8_t* out) {
  const v128_t l16 = wasm_i16x8_sub(lum, wasm_i16x8_splat((int16_t)k->y0));
  const v128_t u16 = wasm_i16x8_sub(wasm_u16x8_extend_low_u8x16(u8), wasm_i16x8_splat(128));
  const v128_t v16 = wasm_i16x8_sub(wasm_u16x8_extend_low_u8x16(v8), wasm_i16x8_splat(128));
  v128_t r[2], g[2], b[2];
  for (int half = 0; half < 2; ++half) {
    const v128_t ls = half ? wasm_i32x4_extend_high_i16x8(l16) : wasm_i32x4_extend_low_i16x8(l16);
    const v128_t us = half ? wasm_i32x4_extend_high_i16x8(u16) : wasm_i32x4_extend_low_i16x8(u16);
    const v128_t vs = half ? wasm_i32x4_extend_high_i16x8(v16) : wasm_i32x4_extend_low_i16x8(v16);
    const v128_t l = wasm_i32x4_add(wasm_i32x4_mul(ls, wasm_i32x4_splat(k->ky)), wasm_i32x4_splat(32768));
    r[half] = wasm_i32x4_shr(wasm_i32x4_add(l, wasm_i32x4_mul(vs, wasm_i32x4_splat(k->krv))), 16);
    g[half] = wasm_i32x4_shr(wasm_i32x4_sub(wasm_i32x4_sub(l, wasm_i32x4_mul(us, wasm_i32x4_splat(k->kgu))),
                                            wasm_i32x4_mul(vs, wasm_i32x4_splat(k->kgv))),
                             16);
    b[half] = wasm_i32x4_shr(wasm_i32x4_add(l, wasm_i32x4_mul(us, wasm_i32x4_splat(k->kbu))), 16);
  }
  const v128_t zero = wasm_i16x8_splat(0);
  const v128_t r8 = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(r[0], r[1]), zero);
  const v128_t g8 = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(g[0], g[1]), zero);
  const v128_t b8 = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(b[0], b[1]), zero);
  const v128_t a8 = wasm_i8x16_splat(-1);
  const v128_t rg = wasm_i8x16_shuffle(r8, g8, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const v128_t ba = wasm_i8x16_shuffle(b8, a8, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  wasm_v128_store(out, wasm_i16x8_shuffle(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11));
  wasm_v128_store(out + 16, wasm_i16x8_shuffle(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15));
}

/* Whether the columns step two luma samples at a time from cols[0], left to
   right (a picture twice the view's width, not mirrored): then the four
   samples of eight pixels are two 16-byte loads. */
static int halving(const int32_t* cols, int32_t w) {
  const int32_t x0 = cols[0];
  const int32_t cx = cols[2];
  for (int32_t x = 0; x < w; ++x) {
    if (cols[3 * x] != x0 + 2 * x || cols[3 * x + 1] != x0 + 2 * x + 1 || cols[3 * x + 2] != cx + x) return 0;
  }
  return 1;
}

/* Converts w x h pixels into `out` (RGBA rows of w pixels). `cols` holds
   x0, x1, cx for each output column, `rows` y0, y1 for each output row;
   `coefficients` the six values of Coefficients; `scratch` 3 * w bytes. */
__attribute__((export_name("lumvara_scale_i420"))) void lumvara_scale_i420(
    const uint8_t* y_plane, int32_t y_stride, const uint8_t* u_plane, int32_t u_stride, const uint8_t* v_plane,
    int32_t v_stride, const int32_t* cols, const int32_t* rows, int32_t w, int32_t h, const int32_t* coefficients,
    uint8_t* scratch, uint8_t* out) {
  const Coefficients k = {coefficients[0], coefficients[1], coefficients[2],
                          coefficients[3], coefficients[4], coefficients[5]};
  const int fast = w > 0 && halving(cols, w);
  uint8_t* lums = scratch;
  uint8_t* us = scratch + w;
  uint8_t* vs = scratch + 2 * w;
  const v128_t two = wasm_i16x8_splat(2);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row0 = y_plane + rows[2 * y] * y_stride;
    const uint8_t* row1 = y_plane + rows[2 * y + 1] * y_stride;
    const uint8_t* urow = u_plane + (rows[2 * y + 1] >> 1) * u_stride;
    const uint8_t* vrow = v_plane + (rows[2 * y + 1] >> 1) * v_stride;
    uint8_t* o = out + (uint32_t)y * (uint32_t)w * 4u;
    int32_t x = 0;
    if (fast) {
      const uint8_t* a = row0 + cols[0];
      const uint8_t* b = row1 + cols[0];
      const uint8_t* uc = urow + cols[2];
      const uint8_t* vc = vrow + cols[2];
      for (; x + 8 <= w; x += 8) {
        v128_t sum = wasm_i16x8_add(wasm_u16x8_extadd_pairwise_u8x16(wasm_v128_load(a + 2 * x)),
                                    wasm_u16x8_extadd_pairwise_u8x16(wasm_v128_load(b + 2 * x)));
        sum = wasm_u16x8_shr(wasm_i16x8_add(sum, two), 2);
        colour8(&k, sum, wasm_v128_load64_zero(uc + x), wasm_v128_load64_zero(vc + x), o + 4 * x);
      }
    } else {
      for (int32_t i = 0; i < w; ++i) {
        const int32_t x0 = cols[3 * i];
        const int32_t x1 = cols[3 * i + 1];
        const int32_t cx = cols[3 * i + 2];
        lums[i] = (uint8_t)((row0[x0] + row0[x1] + row1[x0] + row1[x1] + 2) >> 2);
        us[i] = urow[cx];
        vs[i] = vrow[cx];
      }
      for (; x + 8 <= w; x += 8) {
        colour8(&k, wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(lums + x)), wasm_v128_load64_zero(us + x),
                wasm_v128_load64_zero(vs + x), o + 4 * x);
      }
    }
    for (; x < w; ++x) {
      const int32_t x0 = cols[3 * x];
      const int32_t x1 = cols[3 * x + 1];
      const int32_t cx = cols[3 * x + 2];
      colour1(&k, (row0[x0] + row0[x1] + row1[x0] + row1[x1] + 2) >> 2, urow[cx], vrow[cx], o + 4 * x);
    }
  }
}
