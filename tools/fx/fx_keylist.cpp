/*
 * Builds particle emitter definitions in code, derives a 64-bit feature key from each, and fills a
 * fixed-size table of keys from which a C++ source and a shader family manifest are written. Data
 * runs from scene_definitions through list_from_definitions to table_fill, with list_text and
 * list_parse as the text form in between. Row order is the contract: row i is permutation i in
 * both table_source and family_manifest, so the two texts agree only when made from the same
 * Table. No state is kept between calls, and what a permutation declares is worked out from the
 * bits of its key alone.
 */
#include "tools/fx/fx_keylist.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "engine/fx/fx_keys.h"

namespace fxkeys {

namespace {

constexpr f32 kPi = 3.14159265f;

// Writes the values from element 0 on and leaves later elements as they were. There is no bound
// check, so a caller must not pass more than N values.
template <size_t N>
void put(f32 (&out)[N], std::initializer_list<f32> values) {
  size_t i = 0;
  for (f32 v : values) out[i++] = v;
}

void put_box(EmitterFields& f, u32 box, std::initializer_list<f32> values) {
  u32 i = 0;
  for (f32 v : values) f.boxes[box][i++] = v;
}

// Starts from the defaults, lets fill overwrite the loaded fields and stores them back. The order
// matters: defaults must be in the definition before it is loaded, so that a fill function need
// set only what differs, and nothing it sets reaches the definition until the store.
NamedDef make(const char* name, void (*fill)(EmitterFields&)) {
  NamedDef n{name, {}};
  emit_def_defaults(&n.def);
  EmitterFields f = emit_def_load(&n.def);
  fill(f);
  emit_def_store(&n.def, f);
  return n;
}

// Colour key 2 is not set here, nor are the radius, the stretch and the boxes, so they keep what
// was loaded from the defaults.
void fill_el93_a(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000d4;
  f.emit_rate = 200;
  f.emit_phase = 0;
  f.time_scale = 5;
  put(f.life, {0.14f, 0.15f, 1, 0, 0});
  put(f.size, {0.75f, 0.9f, 0, 1, 1, 0, 0});
  put(f.speed, {11, 22, 1, 0, 0});
  put(f.rotation, {-kPi, kPi});
  put(f.cone, {0, 0});
  put(f.colour_keys[0], {0.5f, 0.5f, 0.5f, 0.5f});
  put(f.colour_keys[1], {1, 0.5f, 1, 1});
  put(f.colour_keys[3], {0, 0, 0, 0});
  put(f.acceleration, {0, 0, -200});
  f.drag = 20;
}

// Leaves the speed and colour keys 1 and 3 at their loaded defaults; only box 2 is written.
void fill_el126_a(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000d4;
  f.emit_rate = 100;
  f.emit_phase = 0;
  f.time_scale = 3;
  put(f.life, {0.1f, 0.125f, 1, 0, 0});
  put(f.size, {1, 1.48f, 1, 0, 1, 0, 0});
  put(f.rotation, {-kPi, kPi});
  put_box(f, 2, {-1, 0, 0, 1, 0, 0});
  put(f.colour_keys[0], {0.5f, 0, 1, 0.75f});
  put(f.colour_keys[2], {0, 0, 0, 0});
}

// Sets all four colour keys, but not the emit phase, which the other three fill functions set to 0
// and this one leaves at its default.
void fill_el129_b(EmitterFields& f) {
  f.render_state = 0x20984;
  f.texture_word = 0x140000fa;
  f.style_flags = 146;
  f.packet_blocks = 4;
  f.tile_columns = 2;
  f.tile_rows = 2;
  f.emit_rate = 1300;
  f.time_scale = 3;
  put(f.life, {0.05f, 0.15f, 1, 0, 0});
  put(f.size, {1.05f, 1.42f, 0.25f, 1, 1, 0, 0});
  put(f.speed, {30, 50, 1, 0, 0});
  put(f.rotation, {-kPi, kPi});
  put(f.radius, {0, 1, 1, 0, 0});
  put_box(f, 0, {-1, 0, 0, 1, 0, 0});
  put_box(f, 1, {0, -1, 0, 0, 1, 0});
  put(f.cone, {1, 1});
  put(f.colour_keys[0], {0.25f, 0.25f, 0.25f, 1.5f});
  put(f.colour_keys[1], {0, 0, 0, 1});
  put(f.colour_keys[2], {0.75f, 0.75f, 0.75f, 0.4f});
  put(f.colour_keys[3], {0.25f, 0.25f, 0.25f, 0});
  f.drag = 10;
}

// Leaves the rotation and colour key 1 at their loaded defaults.
void fill_el145_a(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000e3;
  f.style_flags = 2;
  f.emit_rate = 80;
  f.emit_phase = 0;
  f.fade_fraction = 0;
  put(f.life, {0.4f, 0.75f, 1, 0, 0});
  put(f.size, {0.25f, 0.48f, 1, 0.5f, 1, 0, 0});
  put(f.speed, {5, 30, 0.5f, 0, 0});
  put(f.stretch, {0.25f, 1, 1, 1, 1, 0, 0});
  put(f.radius, {-0.25f, 0.25f, 1, 0, 0});
  put(f.cone, {0, 1});
  put(f.colour_keys[0], {0.75f, 0.75f, 0.75f, 0.75f});
  put(f.colour_keys[2], {2, 2, 2, 1});
  put(f.colour_keys[3], {0, 0, 0, 0});
  put(f.velocity_madd, {0, 0, 0.5f});
}


// A key passes only if it has no bit of either never mask and its fallback bit is clear.
bool key_allowed(uint64_t k) {
  const auto low = static_cast<uint32_t>(k);
  const auto high = static_cast<uint32_t>(k >> 32);
  return (low & kKeyNeverLow) == 0 && (high & kKeyNeverHigh) == 0 && (low & kKeyL_Fallback) == 0;
}

// True when bits 8 and 9 are both set, or bit 10 is. For example, low word 0x204033C8 has both
// bits 8 and 9, while 0xD57572F8 has only bit 9 of the three and fails. This must stay the same
// test as key_own_layout.
bool own_vertices(uint64_t k) {
  const auto low = static_cast<uint32_t>(k);
  return (low & 0x300u) == 0x300u || (low & 0x400u) != 0;
}

// Rows 0 to n - 1 are taken. The lookup stops at n because the rows after it are not yet assigned
// and must not count as held keys.
struct Filler {
  Table t{};
  uint32_t n = 0;
  bool has(uint64_t k) const {
    for (uint32_t i = 0; i < n; ++i) {
      if (t.rows[i] == k) return true;
    }
    return false;
  }
  // Drops a key without notice when the table is full, the key is not allowed or a row already
  // holds it. Since the first come gets the row, the order of calls decides which keys are kept
  // when space runs out.
  void add(uint64_t k) {
    if (n < kParticlePermutations && key_allowed(k) && !has(k)) t.rows[n++] = k;
  }
};

}  // namespace

// The order here carries through the list into the rows that table_fill hands out, so moving an
// entry can renumber permutations.
std::vector<NamedDef> scene_definitions() {
  return {
      make("fxdef_el93_a", fill_el93_a),
      make("fxdef_el126_a", fill_el126_a),
      make("fxdef_el129_b", fill_el129_b),
      make("fxdef_el145_a", fill_el145_a),
  };
}

// Makes one entry a definition, in order, and keeps duplicates; table_fill drops repeated keys
// when it adds them.
std::vector<ListedKey> list_from_definitions(const std::vector<NamedDef>& defs) {
  std::vector<ListedKey> out;
  for (const NamedDef& d : defs) {
    // Only the low 11 bits of the texture word go into the record: 0x140000d4 gives 0xd4.
    EmitKeyRecord rec{static_cast<u16>(emit_def_u32(&d.def, kEmitTextureWord) & 0x7FFu), nullptr};
    const uint64_t k = emit_key_build(&rec, &d.def);
    // The reduced key is the full key with bits masked away, so it never has a bit that the full
    // key lacks, and the two are equal when the masks remove nothing.
    const uint64_t r = fx_key64(static_cast<u32>(k) & kKeyReduceLow, static_cast<u32>(k >> 32) & kKeyReduceHigh);
    out.push_back({k, r, d.name});
  }
  return out;
}

std::string list_text(const std::vector<ListedKey>& keys) {
  std::string s =
      "# The particle keys the key table serves: full key, reduced key (each\n"
      "# high word, low word) and the definition it comes from. Made by\n"
      "# zv-fxkeys --list; the table and the family manifest follow from it.\n";
  // The four words with their spaces take 36 characters. The source name is appended to the string
  // outside this buffer, so its length is not limited by it.
  char line[160];
  for (const ListedKey& k : keys) {
    std::snprintf(line, sizeof line, "%08X %08X %08X %08X ", static_cast<unsigned>(k.full >> 32),
                  static_cast<unsigned>(k.full & 0xFFFFFFFFu), static_cast<unsigned>(k.reduced >> 32),
                  static_cast<unsigned>(k.reduced & 0xFFFFFFFFu));
    s += line + k.source + "\n";
  }
  return s;
}

// Reads what list_text writes. Entries are appended to out, which is not cleared first, and those
// read before a bad line stay there when it returns false. The error is written only on failure.
bool list_parse(const std::string& text, std::vector<ListedKey>* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before comments and blank lines are skipped, so that an error gives the line's place
    // in the text.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    unsigned fh, fl, rh, rl;
    int used = 0;
    // The %n stores how many characters were read and does not add to the count of 4. The space
    // before it skips the gap, so used is where the source begins: 36 for a line as list_text
    // writes it. A line that ends there has no source and is refused.
    if (std::sscanf(line.c_str(), "%8x %8x %8x %8x %n", &fh, &fl, &rh, &rl, &used) != 4 || used == 0 ||
        static_cast<size_t>(used) >= line.size()) {
      *error = "line " + std::to_string(number) + ": expected four hex words and a source";
      return false;
    }
    // The high words are widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    out->push_back({(uint64_t{fh} << 32) | fl, (uint64_t{rh} << 32) | rl, line.substr(static_cast<size_t>(used))});
  }
  return true;
}

// Hands out rows by priority: the fixed keys, then the keys in the list, then feature combinations
// until the table is full. The result depends only on the list and the constants, so the same list
// gives the same row numbers.
Table table_fill(const std::vector<ListedKey>& keys) {
  Filler f;
  // Fixed rows: zero; the fallbacks of the other layouts, without and with
  // attenuation, then with L2 (without, with stretch); the own-vertex
  // fallbacks; two own keys.
  const uint64_t fixed[11] = {
      0,
      fx_key64(0xD57572F8u, 0x5FDBF285u),
      fx_key64(0xDDFDF2F8u, 0x5FFBFA87u),
      fx_key_fallback(kKeyL_Velocity, 0),
      fx_key_fallback(kKeyL_Velocity | kKeyL_Fade, 0),
      fx_key_fallback(kKeyL_Velocity, kKeyH_StretchFixed),
      fx_key_fallback(kKeyL_Velocity | kKeyL_Fade, kKeyH_StretchFixed),
      fx_key64(0x204033C8u, 0x5F940001u),
      fx_key64(0xC46437E8u, 0x5F99E201u),
      fx_key64(0xC0604084u, 0x00000000u),
      fx_key64(0x00400380u, 0x00140000u),
  };
  // Written straight into the rows, past the checks in add, so these keys hold rows 0 to 10
  // whatever the list says.
  for (uint64_t k : fixed) f.t.rows[f.n++] = k;
  // Listed keys in list order, then own-vertex fallbacks no row holds.
  for (const ListedKey& k : keys) {
    // The full key goes first, so it has the better claim on the last free row. When both are
    // equal the second call does nothing.
    f.add(k.full);
    f.add(k.reduced);
  }
  for (const ListedKey& k : keys) {
    for (uint64_t key : {k.full, k.reduced}) {
      if (f.has(key) || !own_vertices(key)) continue;
      const uint64_t fb = fx_key_fallback(static_cast<u32>(key), static_cast<u32>(key >> 32));
      f.add(fb);
    }
  }
  // Feature combinations by rising feature count.
  const uint64_t features[] = {
      fx_key64(kKeyL_SpeedFixed, 0),         fx_key64(kKeyL_SpeedRandom, 0),     fx_key64(kKeyL_LifeRandom, 0),
      fx_key64(kKeyL_SizeRandom, 0),         fx_key64(kKeyL_SizeAnim, 0),        fx_key64(kKeyL_RotFixed, 0),
      fx_key64(kKeyL_RotRandom, 0),          fx_key64(0, kKeyH_ColourFixed),     fx_key64(0, kKeyH_ColourRandom),
      fx_key64(0, kKeyH_ColourAnim),         fx_key64(kKeyL_TileRandom, 0),      fx_key64(kKeyL_Phase, 0),
      fx_key64(0, 1u << kKeyH_MatrixShift),  fx_key64(kKeyL_AlphaLuma, 0),       fx_key64(0, 1u << kKeyH_RadiusShift),
      fx_key64(2u << kKeyL_MotionShift, 2u << kKeyH_DirShift),
  };
  // There are 16 features, so masks run from 1 to 65535. The order of the array sets the mask bits
  // and with them the order of the rows; the last entry sets bits in both words of the key.
  constexpr uint32_t kF = sizeof features / sizeof features[0];
  // Simple keys come first: at most 16 single features, then at most 120 pairs, beginning with
  // mask 3, the first two features. Both loops also test the row count, so the search ends as soon
  // as the table is full.
  for (uint32_t count = 1; count <= kF && f.n < kParticlePermutations; ++count) {
    // Every subset of `count` features, in rising order of its mask.
    for (uint32_t mask = 1; mask < (1u << kF) && f.n < kParticlePermutations; ++mask) {
      if (static_cast<uint32_t>(__builtin_popcount(mask)) != count) continue;
      uint64_t k = 0;
      for (uint32_t i = 0; i < kF; ++i) {
        if ((mask >> i) & 1u) k |= features[i];
      }
      // Combinations that are not allowed or already held take no row, so a row number cannot be
      // worked out from a mask.
      f.add(k);
    }
  }
  // Listed keys that the rows do not hold exactly draw with a fallback.
  f.t.fallbacks = 0;
  for (const ListedKey& k : keys) {
    // Counted for each list entry, not for each distinct key: a missing key listed twice counts
    // twice. A reduced key equal to its full key is not counted again.
    if (!f.has(k.full)) ++f.t.fallbacks;
    if (k.reduced != k.full && !f.has(k.reduced)) ++f.t.fallbacks;
  }
  return f.t;
}

// Writes the same rows twice, as pairs of words and as whole 64-bit values. The pairs have the low
// word first, the opposite of list_text: key 0x0014000000400380 becomes {0x00400380u,
// 0x00140000u}.
std::string table_source(const Table& table) {
  std::string s =
      "// The particle key table: row i is the key of permutation i of the\n"
      "// particle shader family. Written by zv-fxkeys from tools/fx/keys.list.\n"
      "#include \"engine/fx/fx_keys.h\"\n\n"
      "const ParticleKeyTable kParticleKeyTable = {{\n";
  char line[64];
  for (uint64_t k : table.rows) {
    std::snprintf(line, sizeof line, "    {0x%08Xu, 0x%08Xu},\n", static_cast<unsigned>(k & 0xFFFFFFFFu),
                  static_cast<unsigned>(k >> 32));
    s += line;
  }
  s += "}};\n\nconst u64 kParticleKeys64[kParticlePermutations] = {\n";
  for (uint64_t k : table.rows) {
    std::snprintf(line, sizeof line, "    0x%016" PRIX64 "u,\n", k);
    s += line;
  }
  s += "};\n";
  return s;
}

namespace {

// Word 0 is the low half and any other number the high half, with bits counted from the bottom of
// that half. So bit n of word 1 is bit 32 + n in the manifest's numbering. A field must be
// narrower than 32 bits for the mask shift to be defined.
struct KeyView {
  uint32_t L, H;
  bool bit(uint32_t word, uint32_t b) const { return ((word == 0 ? L : H) >> b) & 1u; }
  uint32_t field(uint32_t word, uint32_t shift, uint32_t bits) const {
    return ((word == 0 ? L : H) >> shift) & ((1u << bits) - 1u);
  }
};

// The same test as own_vertices, made on a KeyView. Change both together, or table_fill and
// key_format will disagree on which keys have their own layout.
bool key_own_layout(const KeyView& k) { return k.field(0, 8, 2) == 3 || k.bit(0, 10); }

// Besides the fields that are random by themselves, a cone together with a radius or a directed
// motion needs random numbers. Cone 1 with radius 1 is such a case, though neither is random
// alone. The result both picks between formats 27 and 28 and decides whether key_reads lists the
// seed constants.
bool key_uses_random(const KeyView& k) {
  const bool random = k.bit(0, 18) || k.bit(0, 21) || k.bit(0, 26) || k.bit(0, 30) || k.bit(0, 31) ||
                      k.bit(1, 4) || k.field(1, 8, 3) >= 2 || k.field(1, 15, 2) == 3 || k.bit(1, 19);
  const uint32_t dir = k.field(1, 23, 2);
  const bool directed = k.field(0, 4, 2) != 0 && (dir == 2 || dir == 3);
  const bool cone_mix = k.field(1, 15, 2) != 0 && (k.field(1, 8, 3) != 0 || directed);
  return random || k.bit(0, 14) || k.bit(0, 15) || cone_mix;
}

// The own-layout test comes first, so bit 2 matters only to the other keys. Low word 0x00400380
// with high word 0x00140000 has bits 8 and 9 and nothing random, which gives 27; low word
// 0xC0604084 with high word 0 has bit 2 and no layout bits, which gives 25.
uint32_t key_format(const KeyView& k) {
  if (key_own_layout(k)) return key_uses_random(k) ? 28u : 27u;
  return k.bit(0, 2) ? 25u : 26u;
}

std::string counted(const char* name, uint32_t n) { return std::string(name) + ":" + std::to_string(n); }

}  // namespace

std::vector<std::string> key_inputs(uint64_t key) {
  const KeyView k{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)};
  switch (key_format(k)) {
    case 27: return {"blendweight0"};
    case 28: return {"blendweight0", "blendindices0"};
    default: return {"blendindices0"};
  }
}

// Lists the constants and the sampler a key reads, in a fixed order that goes into the manifest
// unchanged. A suffix such as ":2" is a count of registers, and a name without one takes a single
// register. Each name must have its declaration in family_manifest, with room for the largest
// count made here.
std::vector<std::string> key_reads(uint64_t key) {
  const KeyView k{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)};
  std::vector<std::string> r = {"g_engine_vsu_LocalToClipMat", "vsu_batchArgs", "vsu_randFactorTable:12",
                                "pss_colorMap"};
  const uint32_t format = key_format(k);
  const bool quads = format == 25;
  const uint32_t motion = k.field(0, 4, 2);
  const uint32_t dir = k.field(1, 23, 2);
  const uint32_t radius = k.field(1, 8, 3);
  const uint32_t cone = k.field(1, 15, 2);
  const bool stretch = k.field(1, 3, 2) != 0;
  const bool rotation = k.field(0, 29, 2) != 0;
  const bool colour = k.field(1, 18, 2) != 0;
  const bool directed = motion != 0 && (dir == 2 || dir == 3);
  const bool fog = k.bit(1, 27);
  // The window's rate block.
  if (format == 25 || format == 26) r.push_back("vsu_emitArgs");
  if (motion == 3) {
    r.push_back("vsu_accelArgs");
    r.push_back("vsu_dragArgs");
  } else if (motion == 2) {
    r.push_back("vsu_accelArgs");
  }
  // The direction and the two velocity bits count only with motion; without it they add nothing,
  // even when set.
  if (motion != 0) {
    if (dir == 3) r.push_back("vsu_velDirMulEmit");
    if (k.bit(1, 25)) r.push_back("vsu_velAdd");
    if (k.bit(1, 26)) r.push_back("vsu_velMadd");
  }
  // Two registers a box: a field value of 2 gives vsu_posBoxArgs:4, and the largest value, 3,
  // fills the six declared.
  if (const uint32_t boxes = k.field(1, 13, 2); boxes != 0) r.push_back(counted("vsu_posBoxArgs", 2 * boxes));
  // A cone alone does not need this constant; it must come with a radius or a directed motion,
  // unless bit 7 asks for it outright.
  const bool perturb = k.bit(0, 7) || (cone != 0 && (radius != 0 || directed));
  if (perturb) r.push_back("vsu_perturbDirAndBias");
  if (k.bit(0, 11) || k.bit(0, 12)) {
    r.push_back("vsu_tileArgs:2");
    // Quads go without the pixel constant unless they have both rotation and stretch; the other
    // formats read it with either tile bit.
    if (!quads || (rotation && stretch)) r.push_back("psu_tileArgs");
  }
  // Two animated attributes share a register, rounded up: all three give (3 + 1) / 2 = 2. The
  // rotation and stretch bits are ignored when the feature itself is absent, while size is always
  // there.
  const uint32_t anim = (k.bit(0, 22) ? 1u : 0u) + (rotation && k.bit(1, 0) ? 1u : 0u) + (stretch && k.bit(1, 5) ? 1u : 0u);
  if (anim != 0) r.push_back(counted("vsu_animScaleOffsets", (anim + 1) / 2));
  if (colour && k.bit(1, 20)) r.push_back("vsu_animColorScaleOffset:2");
  const bool speed = k.field(0, 25, 2) != 0;
  // Four of these scalars share a register, rounded up, so all six take (6 + 3) / 4 = 2. Those for
  // speed, radius, rotation and stretch count only when their feature is present, and speed also
  // needs motion.
  const uint32_t atten = (k.bit(0, 19) ? 1u : 0u) + (motion != 0 && speed && k.bit(0, 27) ? 1u : 0u) +
                         (k.bit(0, 23) ? 1u : 0u) + (radius != 0 && k.bit(1, 11) ? 1u : 0u) +
                         (rotation && k.bit(1, 1) ? 1u : 0u) + (stretch && k.bit(1, 6) ? 1u : 0u);
  if (atten != 0) r.push_back(counted("vsu_attenScalars", (atten + 3) / 4));
  if (colour && k.bit(1, 21)) r.push_back("vsu_attenColor");
  // Initial attributes: life and size always, the others when present.
  uint32_t fixed = 0, random = 0, osc = 0;
  // Sorts each attribute into the fixed or the random group. An oscillation bit on a fixed
  // attribute is not counted, so osc never exceeds random.
  auto attr = [&](bool present, bool is_random, bool oscillates) {
    if (!present) return;
    if (is_random) {
      ++random;
      if (oscillates) ++osc;
    } else {
      ++fixed;
    }
  };
  // Low word 0xC0604084 with high word 0 has a fixed life, a random size and a random rotation:
  // fixed is 1 and random is 2, which gives one register each for the fixed values, the seed
  // scales and the seed offsets.
  attr(true, k.bit(0, 18), k.bit(0, 20));
  attr(speed, k.field(0, 25, 2) == 2, k.bit(0, 28));
  attr(true, k.bit(0, 21), k.bit(0, 24));
  attr(radius != 0, radius >= 2, k.bit(1, 12));
  // Tests the upper bit of the rotation field, so a rotation of 1 has no initial attribute,
  // although it counts as rotation in the tests above.
  attr(k.bit(0, 30), k.bit(0, 31), k.bit(1, 2));
  attr(cone >= 2, cone == 3, false);
  attr(stretch, k.bit(1, 4), k.bit(1, 7));
  if (fixed != 0) r.push_back(counted("vsu_initAttr_fixed", (fixed + 3) / 4));
  if (random != 0) {
    r.push_back(counted("vsu_initAttr_seedScale", (random + 3) / 4));
    r.push_back(counted("vsu_initAttr_seedOffset", (random + 3) / 4));
  }
  if (osc != 0) {
    r.push_back(counted("vsu_initAttr_seedScale_oscScale", (osc + 3) / 4));
    r.push_back(counted("vsu_initAttr_seedOffset_oscScale", (osc + 3) / 4));
  }
  r.push_back("vsu_initAttr_color_fixed");
  if (k.bit(1, 19)) r.push_back("vsu_initAttr_color_seedScale");
  if (k.bit(1, 22)) r.push_back("vsu_initAttr_color_oscScale");
  if (k.bit(1, 19) && k.bit(1, 22)) r.push_back("vsu_initAttr_color_seedScale_oscScale");
  if (k.field(1, 28, 2) == 1) r.push_back("psu_colorMat:3");
  if (k.bit(1, 30)) r.push_back("psu_gamma");
  if (k.bit(0, 6)) r.push_back("psu_alphaMix");
  // Per packet: the camera in the packet's space.
  const bool cam_pos = stretch || perturb || fog;
  if (quads && !stretch) {
    r.push_back("vsu_localCamLeft");
    r.push_back("vsu_localCamUp");
  }
  if (cam_pos) r.push_back("vsu_localCamPos");
  if (fog) {
    r.push_back("vsu_fog_scaleBias");
    r.push_back("psu_fog_color");
  }
  if (key_uses_random(k)) {
    r.push_back("vsu_randSeedArgs");
    r.push_back("vsu_randSalt");
  }
  // Mode 2 takes two registers; modes 1 and 3 take one.
  if (const uint32_t o = k.field(0, 16, 2); o != 0) r.push_back(counted("vsu_oscArgs", o == 2 ? 2 : 1));
  const uint32_t layout = k.field(0, 8, 2);
  // Layout 3 and keys with bit 10 have their own vertices, and layout 0 has no path, so only
  // layouts 1 and 2 read these. One key never reads both the positions and the matrices, which is
  // why the manifest can place both at c57.
  if (!k.bit(0, 10) && (layout == 1 || layout == 2)) {
    r.push_back("vsu_pathArgs");
    r.push_back(layout == 1 ? "vsu_pathPos:132" : "vsu_pathMat:132");
  }
  return r;
}

// The heading states the number of permutations as plain text, while the loop below runs to
// kParticlePermutations, so a change of table size must be made in both.
std::string family_manifest(const Table& table) {
  std::string s =
      "# VSPar: the particle family. Short names take the prefix g_VSPar_. Its\n"
      "# 152 permutations are the rows of the particle key table\n"
      "# (engine/fx/fx_key_table.cpp), in order; what each declares follows\n"
      "# from its key as the particle renderer uploads it, and its inputs from\n"
      "# the vertex format it draws with (25-28). Written by zv-fxkeys.\n"
      "family VSPar slot 5\n\n"
      "# The key's fields, from bit 0, and the shaders whose programs act on them.\n";
  // Which shader's program acts on each field: the vertex program computes
  // a particle from nearly all of them; the pixel program reads the
  // alpha's source, the fog, the colour matrix and the gamma.
  constexpr uint8_t V = 1, P = 2;
  // Order and widths are the key's layout, since each position is the sum of the widths before it.
  // The widths add up to 64, and the reserved and unused entries must stay to hold their places.
  // For example, stretch lands on bit 35, which is bit 3 of word 1 as key_reads tests it, so the
  // two must change together.
  const struct {
    const char* name;
    uint32_t bits;
    uint8_t programs;
  } switches[] = {
      {"reserved", 2, 0},        {"velocity", 1, V},      {"fallback", 1, V},     {"motion", 2, V},
      {"alphaLuma", 1, P},       {"perturb", 1, V},       {"layout", 3, V},       {"tileFixed", 1, V},
      {"tileRandom", 1, V},      {"flipBook", 1, V},      {"phase", 1, V},        {"fade", 1, V},
      {"oscMode", 2, V},         {"lifeRandom", 1, V},    {"lifeEnd", 1, V},      {"lifeOsc", 1, V},
      {"sizeRandom", 1, V},      {"sizeAnim", 1, V},      {"sizeAtten", 1, V},    {"sizeOsc", 1, V},
      {"speed", 2, V},           {"speedAtten", 1, V},    {"speedOsc", 1, V},     {"rotation", 2, V},
      {"spinRandom", 1, V},      {"spinAnim", 1, V},      {"spinAtten", 1, V},    {"spinOsc", 1, V},
      {"stretch", 2, V},         {"stretchAnim", 1, V},   {"stretchAtten", 1, V}, {"stretchOsc", 1, V},
      {"radius", 3, V},          {"radiusAtten", 1, V},   {"radiusOsc", 1, V},    {"boxes", 2, V},
      {"cone", 2, V},            {"unusedH17", 1, 0},     {"colour", 2, V},       {"colourAnim", 1, V},
      {"colourAtten", 1, V},     {"colourOsc", 1, V},     {"direction", 2, V},    {"velAdd", 1, V},
      {"velMadd", 1, V},         {"fogDistance", 1, V | P}, {"colourMatrix", 2, P}, {"gamma", 1, P},
      {"unusedH31", 1, 0},
  };
  uint32_t shift = 0;
  for (const auto& sw : switches) {
    s += "switch " + std::string(sw.name) + " " + std::to_string(shift) + " " + std::to_string(sw.bits);
    if ((sw.programs & V) != 0) s += " vertex";
    if ((sw.programs & P) != 0) s += " pixel";
    s += "\n";
    shift += sw.bits;
  }
  // The path arrays take 132 registers from c57 up to c188, and the random table starts at c189,
  // so neither path array can grow without moving that table.
  s +=
      "\n# Vertex shader.\n"
      "const g_engine_vsu_LocalToClipMat c0 4\n"
      "const vsu_localCamLeft c4\nconst vsu_localCamUp c5\nconst vsu_localCamPos c6\n"
      "const vsu_randSeedArgs c7\nconst vsu_randSalt c8\nconst vsu_batchArgs c9\nconst vsu_emitArgs c10\n"
      "const vsu_accelArgs c11\nconst vsu_dragArgs c12\nconst vsu_posBoxArgs c13 6\n"
      "const vsu_perturbDirAndBias c19\nconst vsu_tileArgs c20 2\nconst vsu_velDirMulEmit c23\n"
      "const vsu_velAdd c24\nconst vsu_velMadd c25\nconst vsu_fog_scaleBias c26\nconst vsu_oscArgs c27 2\n"
      "const vsu_initAttr_fixed c29 2\nconst vsu_initAttr_seedScale c31 3\nconst vsu_initAttr_seedOffset c34 3\n"
      "const vsu_initAttr_seedScale_oscScale c41 2\nconst vsu_initAttr_seedOffset_oscScale c43 2\n"
      "const vsu_initAttr_color_fixed c45\nconst vsu_initAttr_color_seedScale c46\n"
      "const vsu_initAttr_color_oscScale c47\nconst vsu_initAttr_color_seedScale_oscScale c48\n"
      "const vsu_animScaleOffsets c49 2\nconst vsu_animColorScaleOffset c51 2\nconst vsu_attenScalars c53 2\n"
      "const vsu_attenColor c55\nconst vsu_pathArgs c56\nconst vsu_pathPos c57 132\nconst vsu_pathMat c57 132\n"
      "const vsu_randFactorTable c189 12\n"
      "\n# Pixel shader.\n"
      "const psu_tileArgs c2\nconst psu_fog_color c3\nconst psu_gamma c4\nconst psu_alphaMix c5\n"
      "const psu_colorMat c6 3\n"
      "sampler pss_colorMap s0 2d\n\n";
  // Holds only the fixed-length start of a row. The inputs and reads vary in length and are joined
  // as strings.
  char head[96];
  for (uint32_t i = 0; i < kParticlePermutations; ++i) {
    std::snprintf(head, sizeof head, "perm %u key=0x%016" PRIX64 " formats=none", i, table.rows[i]);
    s += head;
    std::string inputs, reads;
    for (const std::string& in : key_inputs(table.rows[i])) inputs += (inputs.empty() ? "" : ",") + in;
    // The list always has at least four names and key_inputs at least one, so neither value in the
    // row is left blank.
    for (const std::string& rd : key_reads(table.rows[i])) reads += (reads.empty() ? "" : ",") + rd;
    s += " inputs=" + inputs + " reads=" + reads + "\n";
  }
  return s;
}

}  // namespace fxkeys
