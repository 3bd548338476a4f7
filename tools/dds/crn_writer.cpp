#include "tools/dds/crn_writer.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace crnw {

namespace {

// ---- Bits, most significant first ----

struct CrnBitWriter {
  Bytes bytes;
  uint32_t used = 0;  // bits used in the last byte (0: start a new one)
  void put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      if (used == 0) bytes.push_back(0);
      if (((value >> i) & 1) != 0) bytes.back() |= static_cast<uint8_t>(0x80u >> used);
      used = (used + 1) & 7;
    }
  }
};

// The code-length code's symbols in the order their lengths are sent.
constexpr uint8_t kCrnLengthOrder[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};

uint32_t crn_flat_length(uint32_t symbols) {
  uint32_t bits = 1;
  while ((1u << bits) < symbols) ++bits;
  return bits;
}

// A flat model: the symbol count, the code-length code (only the flat
// length, one bit long), then that one-bit code for every symbol.
void crn_put_model(CrnBitWriter& w, uint32_t symbols) {
  const uint32_t length = crn_flat_length(symbols);
  uint32_t at = 0;
  while (kCrnLengthOrder[at] != length) ++at;
  w.put(symbols, 14);
  w.put(at + 1, 5);
  for (uint32_t i = 0; i <= at; ++i) w.put(i == at ? 1 : 0, 3);
  for (uint32_t i = 0; i < symbols; ++i) w.put(0, 1);
}

void crn_put_symbol(CrnBitWriter& w, uint32_t symbols, uint32_t symbol) { w.put(symbol, crn_flat_length(symbols)); }

// ---- DXT1 ----

struct CrnRgb {
  int r, g, b;
};

uint32_t crn_pack565(const CrnRgb& c) {
  const int r = (c.r * 31 + 127) / 255, g = (c.g * 63 + 127) / 255, b = (c.b * 31 + 127) / 255;
  return static_cast<uint32_t>(r << 11 | g << 5 | b);
}
CrnRgb crn_unpack565(uint32_t v) {
  const int r = static_cast<int>((v >> 11) & 31), g = static_cast<int>((v >> 5) & 63), b = static_cast<int>(v & 31);
  return CrnRgb{(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}
CrnRgb crn_mix(const CrnRgb& a, const CrnRgb& b, int wa, int wb) {
  const int w = wa + wb;
  return CrnRgb{(a.r * wa + b.r * wb) / w, (a.g * wa + b.g * wb) / w, (a.b * wa + b.b * wb) / w};
}

uint64_t crn_block(const CrnRgb px[16]) {
  auto luma = [](const CrnRgb& c) { return c.r * 299 + c.g * 587 + c.b * 114; };
  int lo = 0, hi = 0;
  for (int i = 1; i < 16; ++i) {
    if (luma(px[i]) < luma(px[lo])) lo = i;
    if (luma(px[i]) > luma(px[hi])) hi = i;
  }
  uint32_t c0 = crn_pack565(px[hi]);
  uint32_t c1 = crn_pack565(px[lo]);
  if (c0 < c1) std::swap(c0, c1);
  uint32_t indices = 0;
  if (c0 != c1) {
    const CrnRgb a = crn_unpack565(c0), b = crn_unpack565(c1);
    const CrnRgb colours[4] = {a, b, crn_mix(a, b, 2, 1), crn_mix(a, b, 1, 2)};
    for (int i = 0; i < 16; ++i) {
      int best = 0, best_d = 1 << 30;
      for (int k = 0; k < 4; ++k) {
        const int dr = px[i].r - colours[k].r, dg = px[i].g - colours[k].g, db = px[i].b - colours[k].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) best = k, best_d = d;
      }
      indices |= static_cast<uint32_t>(best) << (2 * i);
    }
  }
  return uint64_t{c0} | uint64_t{c1} << 16 | uint64_t{indices} << 32;
}

// DXT1's selector order {0, 1, 2, 3} (c0, c1, then the mixes) to the
// palettes' linear order (0 at c0, 3 at c1).
uint32_t crn_linear_selectors(uint32_t dxt) {
  static constexpr uint32_t kLinear[4] = {0, 3, 1, 2};
  uint32_t out = 0;
  for (uint32_t i = 0; i < 16; ++i) out |= kLinear[(dxt >> (2 * i)) & 3] << (2 * i);
  return out;
}

void crn_put_be(Bytes& b, size_t at, uint32_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

std::vector<uint64_t> dxt1_blocks(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  std::vector<uint64_t> out;
  if (width % 4 != 0 || height % 4 != 0 || rgba.size() != size_t{width} * height * 4) return out;
  for (uint32_t by = 0; by < height / 4; ++by) {
    for (uint32_t bx = 0; bx < width / 4; ++bx) {
      CrnRgb px[16];
      for (uint32_t i = 0; i < 16; ++i) {
        const size_t p = (size_t{by * 4 + i / 4} * width + bx * 4 + i % 4) * 4;
        px[i] = CrnRgb{rgba[p], rgba[p + 1], rgba[p + 2]};
      }
      out.push_back(crn_block(px));
    }
  }
  return out;
}

bool write_dxt1(const std::vector<uint64_t>& blocks, uint32_t width, uint32_t height, Bytes* out,
                std::string* error, uint32_t faces) {
  if (faces != 1 && faces != 6) {
    *error = "a crunch file holds 1 or 6 faces";
    return false;
  }
  if (width == 0 || height == 0 || width % 8 != 0 || height % 8 != 0 || width > 256 || height > 256) {
    *error = "crunch sides must be multiples of 8 up to 256";
    return false;
  }
  const uint32_t bw = width / 4, bh = height / 4;
  if (blocks.size() != size_t{bw} * bh * faces) {
    *error = "crunch block count does not match the sides";
    return false;
  }
  // The palettes, in order of first use, and each block's entries.
  std::vector<uint32_t> endpoints, selectors;
  std::map<uint32_t, uint32_t> endpoint_at, selector_at;
  std::vector<uint32_t> block_endpoint(blocks.size()), block_selector(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint32_t e = static_cast<uint32_t>(blocks[i]);
    const uint32_t s = crn_linear_selectors(static_cast<uint32_t>(blocks[i] >> 32));
    auto [ei, e_new] = endpoint_at.emplace(e, static_cast<uint32_t>(endpoints.size()));
    if (e_new) endpoints.push_back(e);
    auto [si, s_new] = selector_at.emplace(s, static_cast<uint32_t>(selectors.size()));
    if (s_new) selectors.push_back(s);
    block_endpoint[i] = ei->second;
    block_selector[i] = si->second;
  }

  // Colour endpoints: two flat models (5- and 6-bit deltas), then per entry
  // the deltas of red 0, green 0, blue 0, red 1, green 1, blue 1.
  CrnBitWriter ep;
  crn_put_model(ep, 32);
  crn_put_model(ep, 64);
  uint32_t prev[6] = {};
  for (const uint32_t e : endpoints) {
    const uint32_t f[6] = {(e >> 11) & 31, (e >> 5) & 63, e & 31, (e >> 27) & 31, (e >> 21) & 63, (e >> 16) & 31};
    for (uint32_t k = 0; k < 6; ++k) {
      const uint32_t mod = (k == 1 || k == 4) ? 64 : 32;
      crn_put_symbol(ep, mod, (f[k] - prev[k]) & (mod - 1));
      prev[k] = f[k];
    }
  }
  // Colour selectors: one flat model of the 49 delta pairs (-3..3 each),
  // eight pairs an entry.
  CrnBitWriter sp;
  crn_put_model(sp, 49);
  uint32_t cur = 0;
  for (const uint32_t s : selectors) {
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t d0 = ((s >> (4 * j)) - (cur >> (4 * j))) & 3;
      const uint32_t d1 = ((s >> (4 * j + 2)) - (cur >> (4 * j + 2))) & 3;
      crn_put_symbol(sp, 49, (d1 + 3) * 7 + (d0 + 3));
    }
    cur = s;
  }
  // Tables: the chunk encodings (three a symbol), the endpoint and the
  // selector index deltas.
  const uint32_t n_e = static_cast<uint32_t>(endpoints.size()), n_s = static_cast<uint32_t>(selectors.size());
  CrnBitWriter tables;
  crn_put_model(tables, 512);
  crn_put_model(tables, n_e);
  crn_put_model(tables, n_s);
  // Level 0: chunk rows, odd rows right to left, every chunk encoding 7;
  // face after face, the indices and the encodings' grouping carried on.
  CrnBitWriter level;
  const uint32_t cw = bw / 2, ch = bh / 2;
  uint32_t chunk = 0, pe = 0, ps = 0;
  for (uint32_t face = 0; face < faces; ++face) {
  const size_t base = size_t{face} * bw * bh;
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t k = 0; k < cw; ++k) {
      const uint32_t x = (y & 1) != 0 ? cw - 1 - k : k;
      if (chunk++ % 3 == 0) crn_put_symbol(level, 512, 511);
      const size_t q[4] = {base + size_t{2 * y} * bw + 2 * x, base + size_t{2 * y} * bw + 2 * x + 1,
                           base + size_t{2 * y + 1} * bw + 2 * x, base + size_t{2 * y + 1} * bw + 2 * x + 1};
      for (const size_t b : q) {
        crn_put_symbol(level, n_e, (block_endpoint[b] + n_e - pe) % n_e);
        pe = block_endpoint[b];
      }
      for (const size_t b : q) {
        crn_put_symbol(level, n_s, (block_selector[b] + n_s - ps) % n_s);
        ps = block_selector[b];
      }
    }
  }
  }

  constexpr uint32_t kHeader = 74;
  const uint32_t ep_at = kHeader;
  const uint32_t sp_at = ep_at + static_cast<uint32_t>(ep.bytes.size());
  const uint32_t tables_at = sp_at + static_cast<uint32_t>(sp.bytes.size());
  const uint32_t level_at = tables_at + static_cast<uint32_t>(tables.bytes.size());
  const uint32_t size = level_at + static_cast<uint32_t>(level.bytes.size());
  Bytes& b = *out;
  b.assign(kHeader, 0);
  b[0] = 'H';
  b[1] = 'x';
  crn_put_be(b, 2, kHeader, 2);
  crn_put_be(b, 6, size, 4);
  crn_put_be(b, 12, width, 2);
  crn_put_be(b, 14, height, 2);
  b[16] = 1;  // levels
  b[17] = static_cast<uint8_t>(faces);
  b[18] = 0;  // DXT1
  crn_put_be(b, 33, ep_at, 3);
  crn_put_be(b, 36, static_cast<uint32_t>(ep.bytes.size()), 3);
  crn_put_be(b, 39, n_e, 2);
  crn_put_be(b, 41, sp_at, 3);
  crn_put_be(b, 44, static_cast<uint32_t>(sp.bytes.size()), 3);
  crn_put_be(b, 47, n_s, 2);
  crn_put_be(b, 65, static_cast<uint32_t>(tables.bytes.size()), 2);
  crn_put_be(b, 67, tables_at, 3);
  crn_put_be(b, 70, level_at, 4);
  for (const Bytes* part : {&ep.bytes, &sp.bytes, &tables.bytes, &level.bytes}) {
    b.insert(b.end(), part->begin(), part->end());
  }
  return true;
}

std::vector<uint8_t> ui_pattern_rgba(uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  if (size == 0) return out;
  // Dots on a 16-texel lattice (offset every other row), over a weave of
  // diagonals 8 texels apart; integers only, so every build writes the
  // same texels.
  const int cell = size >= 16 ? 16 : static_cast<int>(size);
  const int n = static_cast<int>(size);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int row = y / cell;
      const int cx = (x + ((row & 1) != 0 ? cell / 2 : 0)) % cell - cell / 2;
      const int cy = y % cell - cell / 2;
      const int d2 = cx * cx + cy * cy;
      const int dot = std::max(0, 120 - d2 * 4);
      const int diagonal = (x + y) % 8;
      const int weave = diagonal < 2 ? 40 : (diagonal < 4 ? 20 : 0);
      const int v = std::min(255, 70 + dot + weave);
      uint8_t* p = &out[(size_t(y) * size + size_t(x)) * 4];
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v);
      p[2] = static_cast<uint8_t>(std::min(255, v + 16));
      p[3] = 255;
    }
  }
  return out;
}

bool ui_pattern_crn(uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error) {
  if (size < 8 || size > 256 || size % 8 != 0) {
    *error = "the UI pattern's size must be a multiple of 8 in 8-256";
    return false;
  }
  const std::vector<uint64_t> blocks = dxt1_blocks(ui_pattern_rgba(size), size, size);
  if (dxt_bytes != nullptr) *dxt_bytes = static_cast<uint32_t>(blocks.size() * 8);
  return write_dxt1(blocks, size, size, out, error);
}

namespace {

// A value in [0, 1) at a lattice point of the sky's noise.
double sky_lattice(int32_t x, int32_t y, int32_t z, uint32_t salt) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
               static_cast<uint32_t>(z) * 0xCB1AB31Fu ^ salt * 0x2C1B3C6Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return static_cast<double>(h >> 8) / 16777216.0;
}

// The lattice's values smoothed (smoothstep weights) at a point.
double sky_noise(double x, double y, double z, uint32_t salt) {
  const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
  auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
  const double u = smooth(x - fx), v = smooth(y - fy), w = smooth(z - fz);
  double c[2][2];
  for (int32_t j = 0; j < 2; ++j) {
    for (int32_t k = 0; k < 2; ++k) {
      const double a = sky_lattice(ix, iy + j, iz + k, salt);
      const double b = sky_lattice(ix + 1, iy + j, iz + k, salt);
      c[j][k] = a + (b - a) * u;
    }
  }
  const double near = c[0][0] + (c[1][0] - c[0][0]) * v;
  const double far = c[0][1] + (c[1][1] - c[0][1]) * v;
  return near + (far - near) * w;
}

// Three octaves, each half as strong and twice as fine: about 0.2 to 0.8.
double sky_clouds(double x, double y, double z, uint32_t salt) {
  return (sky_noise(x, y, z, salt) * 4.0 + sky_noise(x * 2.0, y * 2.0, z * 2.0, salt + 1) * 2.0 +
          sky_noise(x * 4.0, y * 4.0, z * 4.0, salt + 2)) /
         7.0;
}

double sky_ramp(double a, double b, double t) {
  const double c = std::fmin(1.0, std::fmax(0.0, (t - a) / (b - a)));
  return c * c * (3.0 - 2.0 * c);
}

struct SkyRgb {
  double r, g, b;
};

SkyRgb sky_mix(SkyRgb a, SkyRgb b, double t) {
  return SkyRgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The sky's colour (0-255 a channel) along a unit direction, +y up.
SkyRgb sky_colour(uint32_t kind, double x, double y, double z) {
  if (kind == 0) {
    // Space: no horizon; two layers of nebula clouds on a deep blue-black.
    const double n = sky_clouds(x * 2.5 + 7.0, y * 2.5, z * 2.5, 11);
    const double m = sky_clouds(x * 3.5, y * 3.5 + 3.0, z * 3.5, 23);
    SkyRgb c{6.0, 8.0, 22.0};
    c = sky_mix(c, SkyRgb{70.0, 36.0, 110.0}, sky_ramp(0.45, 0.75, n));
    c = sky_mix(c, SkyRgb{30.0, 90.0, 110.0}, 0.6 * sky_ramp(0.5, 0.8, m));
    return c;
  }
  const SkyRgb zenith = kind == 1 ? SkyRgb{34.0, 48.0, 112.0} : SkyRgb{58.0, 112.0, 206.0};
  const SkyRgb horizon = kind == 1 ? SkyRgb{186.0, 128.0, 146.0} : SkyRgb{206.0, 222.0, 238.0};
  const SkyRgb below = kind == 1 ? SkyRgb{42.0, 36.0, 62.0} : SkyRgb{96.0, 108.0, 128.0};
  const SkyRgb cloud = kind == 1 ? SkyRgb{236.0, 196.0, 206.0} : SkyRgb{250.0, 250.0, 252.0};
  if (y < 0.0) return sky_mix(horizon, below, sky_ramp(0.0, 0.3, -y));
  SkyRgb c = sky_mix(horizon, zenith, std::sqrt(std::sqrt(y)));
  // Clouds flattened into sheets (finer across the height), thickest a
  // little above the horizon and thinning towards the zenith.
  const double n = sky_clouds(x * 3.0, y * 8.0, z * 3.0, kind * 31u);
  const double keep = sky_ramp(0.0, 0.08, y) * (1.0 - sky_ramp(0.35, 0.9, y));
  return sky_mix(c, cloud, 0.85 * keep * sky_ramp(0.48, 0.72, n));
}

}  // namespace

std::vector<uint8_t> sky_cube_face_rgba(uint32_t kind, uint32_t face, uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  const double n = size;
  for (uint32_t row = 0; row < size; ++row) {
    for (uint32_t col = 0; col < size; ++col) {
      // The face's coordinates, -1 to 1, and the direction the device
      // reads that texel along (the major axis picks the face).
      const double s = (col + 0.5) / n * 2.0 - 1.0;
      const double t = (row + 0.5) / n * 2.0 - 1.0;
      double d[3] = {0.0, 0.0, 0.0};
      switch (face) {
        case 0: d[0] = 1.0, d[1] = -t, d[2] = -s; break;
        case 1: d[0] = -1.0, d[1] = -t, d[2] = s; break;
        case 2: d[0] = s, d[1] = 1.0, d[2] = t; break;
        case 3: d[0] = s, d[1] = -1.0, d[2] = -t; break;
        case 4: d[0] = s, d[1] = -t, d[2] = 1.0; break;
        default: d[0] = -s, d[1] = -t, d[2] = -1.0; break;
      }
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const SkyRgb c = sky_colour(kind, d[0] / len, d[1] / len, d[2] / len);
      uint8_t* p = &out[(size_t{row} * size + col) * 4];
      p[0] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, c.r))));
      p[1] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, c.g))));
      p[2] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, c.b))));
      p[3] = 255;
    }
  }
  return out;
}

bool sky_cube_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error) {
  if (kind >= kSkyCubeKinds || size < 8 || size > 256 || size % 8 != 0) {
    *error = "a sky cube is kind 0 to " + std::to_string(kSkyCubeKinds - 1) + ", its side a multiple of 8 in 8-256";
    return false;
  }
  std::vector<uint64_t> blocks;
  for (uint32_t face = 0; face < 6; ++face) {
    const std::vector<uint64_t> f = dxt1_blocks(sky_cube_face_rgba(kind, face, size), size, size);
    blocks.insert(blocks.end(), f.begin(), f.end());
  }
  if (dxt_bytes != nullptr) *dxt_bytes = static_cast<uint32_t>(blocks.size() * 8);
  return write_dxt1(blocks, size, size, out, error, 6);
}

namespace {

// Distance tests in a 1024-unit square, integers only, so every build
// writes the same texels. A texel is on an outline when it lies within
// `width` of a shape's edge.
struct OutlinePen {
  int64_t x, y;  // the texel's centre in 1024ths of the side
  bool on = false;
  void ellipse(int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t width) {
    // The implicit form dx^2 ry^2 + dy^2 rx^2 - rx^2 ry^2 grows by about
    // 2 rx ry^2 (2 ry rx^2) a unit outwards on the axes: the band is about
    // `width` wide, wider along the longer radius.
    const int64_t dx = x - cx, dy = y - cy;
    const int64_t f = (dx * dx * ry * ry + dy * dy * rx * rx) - rx * rx * ry * ry;
    const int64_t band = width * rx * ry * (rx + ry);
    if (f > -band && f < band) on = true;
  }
  void box(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width) {
    const bool inside_outer = x >= x0 - width && x <= x1 + width && y >= y0 - width && y <= y1 + width;
    const bool inside_inner = x > x0 + width && x < x1 - width && y > y0 + width && y < y1 - width;
    if (inside_outer && !inside_inner) on = true;
  }
  void disc(int64_t cx, int64_t cy, int64_t r) {
    const int64_t dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy <= r * r) on = true;
  }
};

}  // namespace

std::vector<uint8_t> device_outline_rgba(uint32_t kind, uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  const int64_t n = size;
  for (int64_t ty = 0; ty < n; ++ty) {
    for (int64_t tx = 0; tx < n; ++tx) {
      OutlinePen pen{(tx * 2 + 1) * 512 / n, (ty * 2 + 1) * 512 / n};
      if (kind == 0) {
        // A pad: its body, two grips, a cross on the left, four buttons
        // on the right and two sticks between.
        pen.ellipse(512, 460, 420, 220, 14);
        pen.ellipse(250, 640, 120, 200, 14);
        pen.ellipse(774, 640, 120, 200, 14);
        pen.box(200, 400, 300, 440, 10);
        pen.box(230, 370, 270, 470, 10);
        pen.disc(780, 350, 34);
        pen.disc(780, 490, 34);
        pen.disc(710, 420, 34);
        pen.disc(850, 420, 34);
        pen.ellipse(410, 560, 60, 60, 12);
        pen.ellipse(614, 560, 60, 60, 12);
      } else {
        // A guitar: its body, the neck with five frets at its head, and
        // the strum bar across the body.
        pen.ellipse(330, 640, 260, 300, 14);
        pen.box(420, 150, 940, 230, 12);
        for (int64_t f = 0; f < 5; ++f) pen.disc(560 + f * 80, 190, 26);
        pen.box(250, 600, 420, 680, 10);
      }
      uint8_t* p = &out[(size_t(ty) * size + size_t(tx)) * 4];
      const uint8_t v = pen.on ? 235 : 0;
      p[0] = v;
      p[1] = v;
      p[2] = v;
      p[3] = 255;
    }
  }
  return out;
}

bool device_outline_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error) {
  if (kind > 1 || size < 8 || size > 256 || size % 8 != 0) {
    *error = "a device outline is kind 0 or 1, its side a multiple of 8 in 8-256";
    return false;
  }
  const std::vector<uint64_t> blocks = dxt1_blocks(device_outline_rgba(kind, size), size, size);
  if (dxt_bytes != nullptr) *dxt_bytes = static_cast<uint32_t>(blocks.size() * 8);
  return write_dxt1(blocks, size, size, out, error);
}

std::vector<uint8_t> sky_glow_rgba(uint32_t kind, uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  const double n = size;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      // The pixel's place in its tile (the atlas has four), -1 to 1.
      const uint32_t tiles = kind == 2 ? 2u : 1u;
      const double side = n / tiles;
      const uint32_t tile = (y >= side ? 2u : 0u) + (x >= side ? 1u : 0u);
      const double px = (std::fmod(x + 0.5, side) / side) * 2.0 - 1.0;
      const double py = (std::fmod(y + 0.5, side) / side) * 2.0 - 1.0;
      const double r = std::sqrt(px * px + py * py);
      const double e = r < 1.0 ? 1.0 - r : 0.0;
      double v = 0.0;
      if (kind == 0) {
        v = std::sqrt(e);
      } else if (kind == 1) {
        v = e * e;
      } else if (tile == 0) {
        v = e * e;
      } else if (tile == 1) {
        v = std::fmax(0.0, 1.0 - std::fabs(r - 0.75) * 5.0);
      } else if (tile == 2) {
        v = r < 0.85 ? 1.0 : e / 0.15;
      } else {
        v = 0.5 * e;
      }
      const auto g = static_cast<uint8_t>(std::lround(std::fmin(1.0, v) * 255.0));
      uint8_t* p = &out[(size_t{y} * size + x) * 4];
      p[0] = g;
      p[1] = g;
      p[2] = g;
      p[3] = 255;
    }
  }
  return out;
}

bool sky_glow_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error) {
  if (kind > 2 || size < 8 || size > 256 || size % 8 != 0) {
    *error = "a sky glow is kind 0 to 2, its side a multiple of 8 in 8-256";
    return false;
  }
  const std::vector<uint64_t> blocks = dxt1_blocks(sky_glow_rgba(kind, size), size, size);
  if (dxt_bytes != nullptr) *dxt_bytes = static_cast<uint32_t>(blocks.size() * 8);
  return write_dxt1(blocks, size, size, out, error);
}

namespace {

// A grain value in [0, 1) for a texel, from a hash of its place and a salt.
double surface_grain(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ salt * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return static_cast<double>(h >> 8) / 16777216.0;
}

// A grain smoothed over a lattice of `cell` texels (bilinear between the
// lattice's hashed values), repeating every `size` texels.
double surface_smooth(uint32_t x, uint32_t y, uint32_t cell, uint32_t size, uint32_t salt) {
  const uint32_t cells = size / cell;
  const uint32_t cx = x / cell, cy = y / cell;
  const double fx = (x % cell + 0.5) / cell, fy = (y % cell + 0.5) / cell;
  const double sx = fx * fx * (3.0 - 2.0 * fx), sy = fy * fy * (3.0 - 2.0 * fy);
  auto at = [&](uint32_t i, uint32_t j) { return surface_grain(i % cells, j % cells, salt); };
  const double a = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * sx;
  const double b = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * sx;
  return a + (b - a) * sy;
}

uint8_t surface_byte(double v) { return static_cast<uint8_t>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255.0)); }

}  // namespace

std::vector<uint8_t> surface_rgba(uint32_t kind, uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  const double n = size;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      double r = 0.0, g = 0.0, b = 0.0;
      const double grain = surface_grain(x, y, kind);
      if (kind == 0) {
        // Panels a quarter of the side across; a seam of one texel (two
        // at 128 and above) at each panel's edge, a faint bevel beside it.
        const uint32_t panel = size / 4 > 0 ? size / 4 : 1;
        const uint32_t px = x % panel, py = y % panel;
        const uint32_t seam = size >= 128 ? 2u : 1u;
        double v = 0.72 + 0.05 * (grain - 0.5) + 0.04 * (surface_smooth(x, y, panel, size, 7) - 0.5);
        if (px < seam || py < seam) {
          v = 0.38;
        } else if (px < seam + 1 || py < seam + 1) {
          v += 0.08;
        }
        r = v;
        g = v;
        b = v * 1.03;
      } else if (kind == 1) {
        // Four signs: each tile a dark frame round a field of horizontal
        // stripes in the tile's colour, brightest in the middle.
        static constexpr double kTint[4][3] = {{1.0, 0.25, 0.85}, {0.2, 0.9, 1.0}, {1.0, 0.7, 0.15}, {0.35, 1.0, 0.4}};
        const double side = n / 2.0;
        const uint32_t tile = (y >= side ? 2u : 0u) + (x >= side ? 1u : 0u);
        const double tx = std::fmod(x + 0.5, side) / side, ty = std::fmod(y + 0.5, side) / side;
        const bool frame = tx < 0.08 || tx > 0.92 || ty < 0.12 || ty > 0.88;
        double v = 0.06;
        if (!frame) {
          const double stripe = std::fmod(ty * 6.0, 1.0) < 0.6 ? 1.0 : 0.35;
          const double centre = 1.0 - 0.5 * std::fabs(tx - 0.5);
          v = stripe * centre;
        }
        r = v * kTint[tile][0];
        g = v * kTint[tile][1];
        b = v * kTint[tile][2];
      } else if (kind == 2) {
        // Windows in a grid of 8 x 8 (a window 5 x 4 texels of each 8 x 8
        // at 64 texels), one in three lit.
        const uint32_t cell = size / 8 > 0 ? size / 8 : 1;
        const uint32_t cx = x / cell, cy = y / cell;
        const double fx = (x % cell + 0.5) / cell, fy = (y % cell + 0.5) / cell;
        const bool window = fx > 0.2 && fx < 0.8 && fy > 0.25 && fy < 0.75;
        const double wall = 0.22 + 0.06 * (grain - 0.5) + 0.05 * (surface_smooth(x, y, cell, size, 11) - 0.5);
        r = wall;
        g = wall * 0.97;
        b = wall * 0.95;
        if (window) {
          if (surface_grain(cx, cy, 23) < 0.34) {
            r = 1.0;
            g = 0.82;
            b = 0.45;
          } else {
            r = 0.05;
            g = 0.08;
            b = 0.16;
          }
        }
      } else if (kind == 3) {
        // The disc fills the square less a rim of a sixteenth; its seas
        // are the smoothed grain's low places, three craters darker rings.
        const double px = (x + 0.5) / n * 2.0 - 1.0, py = (y + 0.5) / n * 2.0 - 1.0;
        const double d = std::sqrt(px * px + py * py) / 0.9375;
        if (d < 1.0) {
          double v = 0.82 - 0.25 * (surface_smooth(x, y, size / 4 > 0 ? size / 4 : 1, size, 31) > 0.55 ? 1.0 : 0.0);
          v += 0.04 * (grain - 0.5);
          static constexpr double kCraters[3][3] = {{-0.35, -0.2, 0.14}, {0.3, 0.35, 0.1}, {0.15, -0.45, 0.08}};
          for (const auto& c : kCraters) {
            const double e = std::sqrt((px - c[0]) * (px - c[0]) + (py - c[1]) * (py - c[1]));
            if (e < c[2]) v -= 0.18;
            if (std::fabs(e - c[2]) < 0.02) v += 0.1;
          }
          v *= 0.75 + 0.25 * std::sqrt(1.0 - d * d);  // darker at the limb
          r = v;
          g = v;
          b = v * 1.02;
        }
      } else {
        // Puffs: a smoothed grain at two scales, its high places white
        // with soft edges.
        const uint32_t big = size / 4 > 0 ? size / 4 : 1, small = size / 8 > 0 ? size / 8 : 1;
        const double f = 0.65 * surface_smooth(x, y, big, size, 41) + 0.35 * surface_smooth(x, y, small, size, 43);
        const double v = std::fmin(1.0, std::fmax(0.0, (f - 0.45) / 0.2));
        r = v;
        g = v;
        b = v;
      }
      uint8_t* p = &out[(size_t{y} * size + x) * 4];
      p[0] = surface_byte(r);
      p[1] = surface_byte(g);
      p[2] = surface_byte(b);
      p[3] = 255;
    }
  }
  return out;
}

bool surface_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error) {
  if (kind >= kSurfaceKinds || size < 8 || size > 256 || size % 8 != 0) {
    *error = "a surface is kind 0 to " + std::to_string(kSurfaceKinds - 1) + ", its side a multiple of 8 in 8-256";
    return false;
  }
  const std::vector<uint64_t> blocks = dxt1_blocks(surface_rgba(kind, size), size, size);
  if (dxt_bytes != nullptr) *dxt_bytes = static_cast<uint32_t>(blocks.size() * 8);
  return write_dxt1(blocks, size, size, out, error);
}

}  // namespace crnw
