/*
 * Turns one 5 x 7 bitmap table into everything the archive needs for the credits' characters:
 * drawable models, collision boxes, and text items that link and shatter them. Models, boxes and
 * items are each produced by walking the same table and taking their key from glyph_space, so the
 * pieces of one character meet under one key without sharing state. A caller makes the model set
 * first, can pass it to the check together with the credits rows, and hands it to the description
 * writer, which recomputes the boxes itself.
 */
#include "tools/content/credits_glyphs.h"

#include <cstdio>
#include <set>

#include "tools/content/type_hashes.h"

namespace content {

// The turntable display's dot font (game/screens/turntable.cpp) for the
// characters the credits draw.
const GlyphDots kGlyphDots[38] = {
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'~', {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00}},
};

namespace {

// Shared by the glyph dots and the shatter fragment, so the flung pieces match the letter they
// come from.
constexpr uint32_t kDotColour = 0xFFF0E8C0u;
constexpr float kShellRadius = 0.3f;

// Column 0 is bit 4 and column 4 is bit 0: the row 0x0E (01110) lights columns 1 to 3. Columns
// past 4 would make the unsigned shift count wrap, so callers stay within 0-4 and rows within 0-6.
bool lit(const GlyphDots& g, uint32_t column, uint32_t row) { return (g.rows[row] >> (4 - column) & 1u) != 0; }

// The model-space centre of a dot: the middle column on x = 0, the bottom
// row's bottom on y = 0.
float dot_x(uint32_t column) { return (static_cast<float>(column) - 2.0f) * kGlyphPitch; }
// Row 0 is the top, so y falls as the row grows: row 6 is centred half a pitch above zero, row 0
// at 6.5 pitches.
float dot_y(uint32_t row) { return (6.5f - static_cast<float>(row)) * kGlyphPitch; }

// Nine significant digits are enough for a float to read back to the same value. The leading space
// lets calls be chained directly after one another on an item line.
std::string f32(float v) {
  char t[32];
  std::snprintf(t, sizeof(t), " f32:%.9g", static_cast<double>(v));
  return t;
}

}  // namespace

// Zero doubles as the "no glyph" answer, which the check relies on; the name buffer is only hashed
// when the name lookup succeeds.
uint32_t glyph_space(char c) {
  const int32_t i = credits_glyph_index(c);
  char name[32];
  if (i < 0 || !credits_glyph_name(static_cast<uint32_t>(i), name)) return 0;
  return credits_glyph_hash(name);
}

// Gives one model per table entry, with all its boxes in a single group, then the fragment last.
// 'A', for example, becomes 18 boxes.
ModelContentSet credits_glyph_models() {
  ModelContentSet set;
  set.family = kGlyphFamily;
  set.format = VertexFormat::Palette;
  set.material = kPaletteMaterial;
  set.files = "credits_glyphs";
  for (const GlyphDots& g : kGlyphDots) {
    ModelGroup group;
    for (uint32_t row = 0; row < 7; ++row) {
      for (uint32_t column = 0; column < 5; ++column) {
        if (!lit(g, column, row)) continue;
        group.solids.push_back(
            model_solid(SolidShape::Box, kGlyphDot, kGlyphDot, kGlyphDepth, dot_x(column), dot_y(row), 0.0f, 1, kDotColour));
      }
    }
    ModelContent m;
    m.name = glyph_space(g.c);
    m.groups.push_back(group);
    set.models.push_back(m);
  }
  // A single dot centred on the origin rather than on a grid position, since every shell of every
  // glyph reuses this one model.
  ModelContent fragment;
  fragment.name = kGlyphFragment;
  fragment.groups.push_back(ModelGroup{0, {model_solid(SolidShape::Box, kGlyphDot, kGlyphDot, kGlyphDepth, 0, 0, 0, 1, kDotColour)}, {}, 0});
  set.models.push_back(fragment);
  return set;
}

std::vector<CollisionContent> credits_glyph_shapes() {
  std::vector<CollisionContent> out;
  for (const GlyphDots& g : kGlyphDots) {
    // Starts as an empty range, first above last, so that the first lit dot sets both ends.
    uint32_t first = 5;
    uint32_t last = 0;
    for (uint32_t row = 0; row < 7; ++row) {
      for (uint32_t column = 0; column < 5; ++column) {
        if (!lit(g, column, row)) continue;
        first = column < first ? column : first;
        last = column > last ? column : last;
      }
    }
    // A glyph without lit dots falls back to the middle column; otherwise the unsigned last -
    // first below would wrap to a huge width.
    if (first > last) first = last = 2;
    // Across the lit columns, the whole cell's height: a shot along the
    // lane meets the glyph at the middle of its height whichever rows are
    // lit.
    const float half_x = 0.5f * static_cast<float>(last - first) * kGlyphPitch + kGlyphDot;
    const float centre_x = 0.5f * (dot_x(first) + dot_x(last));
    const float half_y = 3.5f * kGlyphPitch;
    CollisionContent c;
    c.space = glyph_space(g.c);
    // The space is widened to 64 bits before the shift, leaving the low half for the word that
    // tells the shape list from the mesh.
    c.shapes_key = uint64_t{c.space} << 32 | kGlyphShapesWord;
    c.mesh_key = uint64_t{c.space} << 32 | kGlyphMeshWord;
    c.mesh = collision_box_mesh({half_x, half_y, kGlyphDepth});
    // Three rows of four, with the translation in the last column: the box is raised by half its
    // height, so it stands on y = 0 like the dots. With columns 1 to 3 lit, centre_x is 0 and
    // half_x about 0.556.
    c.world = {1, 0, 0, centre_x, 0, 1, 0, half_y, 0, 0, 1, 0};
    out.push_back(c);
  }
  return out;
}

// Gathers every failure before returning, so one run shows them all; error is written only on
// failure.
bool check_credits_glyphs(const ModelContentSet& set, const CreditsRow* rows, uint32_t count, std::string* error) {
  std::string failures;
  std::string e;
  // Drops the message's prefix up to its first colon. Without a colon, find gives npos, and adding
  // 1 wraps to 0, which keeps the whole text.
  if (!check_model_content(set, "credits glyphs", &e)) failures += e.substr(e.find(':') + 1);
  std::set<uint32_t> models;
  for (const ModelContent& m : set.models) {
    bool dots = false;
    for (const ModelGroup& g : m.groups) dots = dots || !g.solids.empty();
    if (!dots) failures += "\n  model " + std::to_string(m.name) + ": no dot";
    models.insert(m.name);
  }
  for (const CollisionContent& c : credits_glyph_shapes()) {
    std::string solid;
    check_closed_solid(c.mesh, &solid);
    failures += solid;
    if (models.count(c.space) == 0) failures += "\n  a shape without its glyph";
  }
  // A set, so a character used in many rows is reported once. Rows with null text are passed over,
  // and spaces need no glyph.
  std::set<char> missing;
  for (uint32_t r = 0; r < count; ++r) {
    for (uint32_t k = 0; rows[r].text != nullptr && k < rows[r].length; ++k) {
      const char c = rows[r].text[k];
      if (c == ' ') continue;
      const uint32_t space = glyph_space(c);
      if (space == 0 || models.count(space) == 0) missing.insert(c);
    }
  }
  for (const char c : missing) failures += std::string("\n  character '") + c + "' has no glyph";
  if (failures.empty()) return true;
  *error = "rule credits glyphs:" + failures;
  return false;
}

// Expects the set from credits_glyph_models: the links and shatter keys are computed from the
// table and the set's family, not looked up among its models.
std::string credits_glyph_description(const ModelContentSet& set) {
  std::string out = "# The closing credits' glyphs: models of the dot font, their links, boxes and shatter items.\n" +
                    model_content_description(set);
  out += "table " + collision_hex(kHashModelLink) + " form=strided data=content/credits_glyph_links.bin\n";
  for (const GlyphDots& g : kGlyphDots) {
    const uint32_t space = glyph_space(g.c);
    out += "item " + collision_hex(uint64_t{space} << 32 | kCreditsGlyphKeyName) +
           " u64:" + collision_hex(model_content_key(space, set.family)) + "\n";
  }
  out += collision_description("The glyphs' boxes.", "credits_glyphs", credits_glyph_shapes());
  // The shatter: shells of one dot each from the glyph's middle, flung
  // round it; the loader fills each shell's model reference from the
  // second column's keys.
  static constexpr float kDirections[kGlyphShatterShells][3] = {{1, 1, 0.5f},  {-1, 1, 0.5f},  {1, -1, 0.5f},
                                                                 {-1, -1, 0.5f}, {1, 0.2f, -1}, {-1, 0.2f, -1},
                                                                 {0.2f, 1, -1},  {0.2f, -1, 1}};
  out += "table " + collision_hex(kHashEffect) +
         " data=content/credits_glyph_shatter.bin align=16 second=content/credits_glyph_shatter_keys.bin\n";
  for (const GlyphDots& g : kGlyphDots) {
    const uint32_t space = glyph_space(g.c);
    // The item starts with the shell count padded to sixteen bytes, then four floats holding the
    // glyph's middle, at height 1.35, and a zero.
    out += "item " + collision_hex(uint64_t{space} << 32 | kGlyphEffectWord) + " u8:" +
           std::to_string(kGlyphShatterShells) + " zero:15" + f32(0.0f) + f32(3.5f * kGlyphPitch) + f32(0.0f) +
           f32(0.0f);
    // Each shell takes four floats, its direction and radius, followed after the loop by four zero
    // bytes per shell. Together with the 32 bytes before them that is 32 + 128 + 32 = 192, a
    // multiple of the table's alignment of 16.
    for (const auto& d : kDirections) out += f32(d[0]) + f32(d[1]) + f32(d[2]) + f32(kShellRadius);
    out += " zero:" + std::to_string(4 * kGlyphShatterShells) + "\nsecond";
    // One key per shell, all naming the same fragment, so this count must stay equal to the shell
    // count written in the item.
    for (uint32_t i = 0; i < kGlyphShatterShells; ++i) {
      out += " u64:" + collision_hex(model_content_key(kGlyphFragment, set.family));
    }
    out += "\n";
  }
  return out;
}

}  // namespace content
