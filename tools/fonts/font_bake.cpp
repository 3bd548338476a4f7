#include "tools/fonts/font_bake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "tools/common/files.h"
#include "tools/database/adb_records.h"
#include "tools/dds/dds_writer.h"

namespace fontb {

namespace {

// ---- The glyph drawings ----------------------------------------------------------------------

// Printable ASCII from the space: polylines split by "|", points "x,y"; a
// one-point polyline is a dot. Grid units, y up, the baseline at 0.
constexpr const char* kBakeStrokes[95] = {
    "",                                                          // space
    "2,6 2,2|2,0",                                               // !
    "1,6 1,4.5|3,6 3,4.5",                                       // "
    "1,0.5 1,5.5|3,0.5 3,5.5|0,2 4,2|0,4 4,4",                   // #
    "4,5 3,6 1,6 0,5 0,4 1,3 3,3 4,2 4,1 3,0 1,0 0,1|2,7 2,-1",  // $
    "0,0 4,6|0,6 0,5 1,5 1,6 0,6|3,1 4,1 4,0 3,0 3,1",           // %
    "4,0 1,4 1,5 2,6 3,5 3,4 0,2 0,1 1,0 2,0 4,2",               // &
    "2,6 2,4.5",                                                 // '
    "3,6.5 2,5.5 1.5,4 1.5,2 2,0.5 3,-0.5",                      // (
    "1,6.5 2,5.5 2.5,4 2.5,2 2,0.5 1,-0.5",                      // )
    "2,5 2,1|0.5,4 3.5,2|0.5,2 3.5,4",                           // *
    "2,1 2,5|0,3 4,3",                                           // +
    "2,0.5 2,0 1,-1",                                            // ,
    "0.5,3 3.5,3",                                               // -
    "2,0",                                                       // .
    "0,0 4,6",                                                   // /
    "1,0 0,1 0,5 1,6 3,6 4,5 4,1 3,0 1,0|1,1.5 3,4.5",           // 0 (slashed, unlike O)
    "1,5 2,6 2,0|1,0 3,0",                                       // 1
    "0,5 1,6 3,6 4,5 4,4 0,0 4,0",                               // 2
    "0,5 1,6 3,6 4,5 4,4 3,3 4,2 4,1 3,0 1,0 0,1|1.5,3 3,3",     // 3
    "3,0 3,6 0,2 4,2",                                           // 4
    "4,6 0,6 0,3 3,3 4,2 4,1 3,0 0,0",                           // 5
    "3,6 1,6 0,5 0,1 1,0 3,0 4,1 4,2 3,3 0,3",                   // 6
    "0,6 4,6 1,0",                                               // 7
    "1,3 0,4 0,5 1,6 3,6 4,5 4,4 3,3 1,3 0,2 0,1 1,0 3,0 4,1 4,2 3,3",  // 8
    "4,3 1,3 0,4 0,5 1,6 3,6 4,5 4,1 3,0 1,0",                   // 9
    "2,4|2,1",                                                   // :
    "2,4|2,1 2,0 1,-1",                                          // ;
    "4,5 0,3 4,1",                                               // <
    "0,2 4,2|0,4 4,4",                                           // =
    "0,5 4,3 0,1",                                               // >
    "0,5 1,6 3,6 4,5 4,4 2,3 2,2|2,0",                           // ?
    "3,2 3,4 1,4 1,2 3,2 4,2 4,5 3,6 1,6 0,5 0,1 1,0 4,0",       // @
    "0,0 0,4 2,6 4,4 4,0|0,3 4,3",                               // A
    "0,0 0,6 3,6 4,5 4,4 3,3 0,3|3,3 4,2 4,1 3,0 0,0",           // B
    "4,5 3,6 1,6 0,5 0,1 1,0 3,0 4,1",                           // C
    "0,0 0,6 2,6 4,4 4,2 2,0 0,0",                               // D
    "4,6 0,6 0,0 4,0|0,3 3,3",                                   // E
    "4,6 0,6 0,0|0,3 3,3",                                       // F
    "4,5 3,6 1,6 0,5 0,1 1,0 4,0 4,3 2,3",                       // G
    "0,0 0,6|4,0 4,6|0,3 4,3",                                   // H
    "1,6 3,6|2,6 2,0|1,0 3,0",                                   // I
    "2,6 4,6|3,6 3,1 2,0 1,0 0,1",                               // J
    "0,0 0,6|4,6 0,2|1,3 4,0",                                   // K
    "0,6 0,0 4,0",                                               // L
    "0,0 0,6 2,3 4,6 4,0",                                       // M
    "0,0 0,6 4,0 4,6",                                           // N
    "1,0 0,1 0,5 1,6 3,6 4,5 4,1 3,0 1,0",                       // O
    "0,0 0,6 3,6 4,5 4,4 3,3 0,3",                               // P
    "1,0 0,1 0,5 1,6 3,6 4,5 4,1 3,0 1,0|2,2 4,0",               // Q
    "0,0 0,6 3,6 4,5 4,4 3,3 0,3|2,3 4,0",                       // R
    "4,5 3,6 1,6 0,5 0,4 1,3 3,3 4,2 4,1 3,0 1,0 0,1",           // S
    "0,6 4,6|2,6 2,0",                                           // T
    "0,6 0,1 1,0 3,0 4,1 4,6",                                   // U
    "0,6 2,0 4,6",                                               // V
    "0,6 1,0 2,3 3,0 4,6",                                       // W
    "0,0 4,6|0,6 4,0",                                           // X
    "0,6 2,3 4,6|2,3 2,0",                                       // Y
    "0,6 4,6 0,0 4,0",                                           // Z
    "3,6.5 1.5,6.5 1.5,-0.5 3,-0.5",                             // [
    "0,6 4,0",                                                   // backslash
    "1,6.5 2.5,6.5 2.5,-0.5 1,-0.5",                             // ]
    "0,4 2,6 4,4",                                               // ^
    "0,-1 4,-1",                                                 // _
    "1,6 2,5",                                                   // `
    "1,4 3,4 4,3 4,0|4,2 1,2 0,1.5 0,0.5 1,0 3,0 4,1",           // a
    "0,6 0,0|0,3 1,4 3,4 4,3 4,1 3,0 1,0 0,1",                   // b
    "4,3.5 3,4 1,4 0,3 0,1 1,0 3,0 4,0.5",                       // c
    "4,6 4,0|4,3 3,4 1,4 0,3 0,1 1,0 3,0 4,1",                   // d
    "0,2 4,2 4,3 3,4 1,4 0,3 0,1 1,0 3.5,0",                     // e
    "4,5.5 3,6 2,6 1,5 1,0|0,4 3,4",                             // f
    "4,4 4,-1 3,-2 1,-2 0,-1.5|4,3 3,4 1,4 0,3 0,1 1,0 3,0 4,1",  // g
    "0,6 0,0|0,3 1,4 3,4 4,3 4,0",                               // h
    "1,4 2,4 2,0|1,0 3,0|2,5.5",                                 // i
    "2,4 3,4 3,-1 2,-2 1,-2|3,5.5",                              // j
    "0,6 0,0|3.5,4 0,1.5|1,2 4,0",                               // k
    "1,6 2,6 2,1 3,0",                                           // l
    "0,0 0,4|0,3.5 0.5,4 1.5,4 2,3.5 2,0|2,3.5 2.5,4 3.5,4 4,3.5 4,0",  // m
    "0,0 0,4|0,3 1,4 3,4 4,3 4,0",                               // n
    "1,0 0,1 0,3 1,4 3,4 4,3 4,1 3,0 1,0",                       // o
    "0,4 0,-2|0,3 1,4 3,4 4,3 4,1 3,0 1,0 0,1",                  // p
    "4,4 4,-2|4,3 3,4 1,4 0,3 0,1 1,0 3,0 4,1",                  // q
    "0,4 0,0|0,2.5 1.5,4 3,4 4,3.5",                             // r
    "4,3.5 3,4 1,4 0,3.5 0,2.5 1,2 3,2 4,1.5 4,0.5 3,0 1,0 0,0.5",  // s
    "1,5.5 1,1 2,0 3,0 4,0.5|0,4 3,4",                           // t
    "0,4 0,1 1,0 3,0 4,1|4,4 4,0",                               // u
    "0,4 2,0 4,4",                                               // v
    "0,4 1,0 2,2.5 3,0 4,4",                                     // w
    "0,0 4,4|0,4 4,0",                                           // x
    "0,4 2,0|4,4 2,0 1,-2 0,-2",                                 // y
    "0,4 4,4 0,0 4,0",                                           // z
    "3,6.5 2,6 2,3.5 1,3 2,2.5 2,0 3,-0.5",                      // {
    "2,6.5 2,-1",                                                // |
    "1,6.5 2,6 2,3.5 3,3 2,2.5 2,0 1,-0.5",                      // }
    "0,3 1,4 3,2 4,3",                                           // ~
};

constexpr uint8_t kBakeFirstCode = 32;
constexpr uint32_t kBakeCodes = 95;
constexpr uint8_t kBakeLastCode = 0xFF;  // the map runs to the end of Latin-1

// The marks drawn over (or under) a letter of the upper half of Latin-1.
enum class BakeMark : uint8_t { kNone, kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kRing, kCedilla };

// The upper half of Latin-1 the fonts draw: a letter with a mark is its
// base letter's strokes and the mark's (the accented i's drop the dot);
// the others have strokes of their own. `led` is the LED fonts' stand-in
// (their 5 x 7 capitals leave no room for a mark above).
struct BakeLatinGlyph {
  uint8_t code;
  char base;  // 0: `strokes` are the glyph's own
  BakeMark mark;
  const char* strokes;
  char led;
};
constexpr BakeLatinGlyph kBakeLatin[] = {
    {0xA0, 0, BakeMark::kNone, "", ' '},                                                    // no-break space
    {0xA1, 0, BakeMark::kNone, "2,4.5|2,2.5 2,-1.5", '!'},                                   // inverted !
    {0xAB, 0, BakeMark::kNone, "2,1 0.5,2.5 2,4|3.8,1 2.3,2.5 3.8,4", '<'},                // left guillemet
    {0xB0, 0, BakeMark::kNone, "1.5,5 1.5,5.5 2,6 2.5,5.5 2.5,5 2,4.5 1.5,5", 0},          // degree
    {0xB7, 0, BakeMark::kNone, "2,3", '.'},                                                 // middle dot
    {0xBB, 0, BakeMark::kNone, "0.2,1 1.7,2.5 0.2,4|2,1 3.5,2.5 2,4", '>'},                // right guillemet
    {0xBF, 0, BakeMark::kNone, "4,0 3,-1 1,-1 0,0 0,1 2,2 2,3|2,5", '?'},                  // inverted ?
    {0xC0, 'A', BakeMark::kGrave, nullptr, 'A'},
    {0xC1, 'A', BakeMark::kAcute, nullptr, 'A'},
    {0xC2, 'A', BakeMark::kCircumflex, nullptr, 'A'},
    {0xC3, 'A', BakeMark::kTilde, nullptr, 'A'},
    {0xC4, 'A', BakeMark::kDiaeresis, nullptr, 'A'},
    {0xC5, 'A', BakeMark::kRing, nullptr, 'A'},
    {0xC6, 0, BakeMark::kNone, "0,0 0,4 2,6 4,6|2,6 2,0 4,0|0,3 3.5,3", 'A'},              // AE
    {0xC7, 'C', BakeMark::kCedilla, nullptr, 'C'},
    {0xC8, 'E', BakeMark::kGrave, nullptr, 'E'},
    {0xC9, 'E', BakeMark::kAcute, nullptr, 'E'},
    {0xCA, 'E', BakeMark::kCircumflex, nullptr, 'E'},
    {0xCB, 'E', BakeMark::kDiaeresis, nullptr, 'E'},
    {0xCC, 'I', BakeMark::kGrave, nullptr, 'I'},
    {0xCD, 'I', BakeMark::kAcute, nullptr, 'I'},
    {0xCE, 'I', BakeMark::kCircumflex, nullptr, 'I'},
    {0xCF, 'I', BakeMark::kDiaeresis, nullptr, 'I'},
    {0xD0, 0, BakeMark::kNone, "0.5,0 0.5,6 2,6 4,4 4,2 2,0 0.5,0|0,3 2,3", 'D'},          // Eth
    {0xD1, 'N', BakeMark::kTilde, nullptr, 'N'},
    {0xD2, 'O', BakeMark::kGrave, nullptr, 'O'},
    {0xD3, 'O', BakeMark::kAcute, nullptr, 'O'},
    {0xD4, 'O', BakeMark::kCircumflex, nullptr, 'O'},
    {0xD5, 'O', BakeMark::kTilde, nullptr, 'O'},
    {0xD6, 'O', BakeMark::kDiaeresis, nullptr, 'O'},
    {0xD7, 0, BakeMark::kNone, "0.8,1.8 3.2,4.2|0.8,4.2 3.2,1.8", '*'},                    // times
    {0xD8, 0, BakeMark::kNone, "1,0 0,1 0,5 1,6 3,6 4,5 4,1 3,0 1,0|0,-0.5 4,6.5", 'O'},  // O stroke
    {0xD9, 'U', BakeMark::kGrave, nullptr, 'U'},
    {0xDA, 'U', BakeMark::kAcute, nullptr, 'U'},
    {0xDB, 'U', BakeMark::kCircumflex, nullptr, 'U'},
    {0xDC, 'U', BakeMark::kDiaeresis, nullptr, 'U'},
    {0xDD, 'Y', BakeMark::kAcute, nullptr, 'Y'},
    {0xDE, 0, BakeMark::kNone, "0,0 0,6|0,4.5 3,4.5 4,3.5 4,2.5 3,1.5 0,1.5", 'P'},        // Thorn
    {0xDF, 0, BakeMark::kNone, "0,0 0,5 1,6 3,6 4,5 4,4.5 3,3.5 4,2.5 4,1 3,0 2,0", 'S'},  // sharp s
    {0xE0, 'a', BakeMark::kGrave, nullptr, 'A'},
    {0xE1, 'a', BakeMark::kAcute, nullptr, 'A'},
    {0xE2, 'a', BakeMark::kCircumflex, nullptr, 'A'},
    {0xE3, 'a', BakeMark::kTilde, nullptr, 'A'},
    {0xE4, 'a', BakeMark::kDiaeresis, nullptr, 'A'},
    {0xE5, 'a', BakeMark::kRing, nullptr, 'A'},
    {0xE6, 0, BakeMark::kNone, "0.5,4 1.5,4 2,3.5 2,0.5 1.5,0 0.5,0 0,0.5 0,1.5 0.5,2 2,2|2,2 4,2 4,3.5 3.5,4 2.5,4 2,3.5|2,0.5 2.5,0 4,0", 'A'},  // ae
    {0xE7, 'c', BakeMark::kCedilla, nullptr, 'C'},
    {0xE8, 'e', BakeMark::kGrave, nullptr, 'E'},
    {0xE9, 'e', BakeMark::kAcute, nullptr, 'E'},
    {0xEA, 'e', BakeMark::kCircumflex, nullptr, 'E'},
    {0xEB, 'e', BakeMark::kDiaeresis, nullptr, 'E'},
    {0xEC, 'i', BakeMark::kGrave, nullptr, 'I'},
    {0xED, 'i', BakeMark::kAcute, nullptr, 'I'},
    {0xEE, 'i', BakeMark::kCircumflex, nullptr, 'I'},
    {0xEF, 'i', BakeMark::kDiaeresis, nullptr, 'I'},
    {0xF0, 0, BakeMark::kNone, "4,3 3,4 1,4 0,3 0,1 1,0 3,0 4,1 4,3 3.5,5 2.5,6|1.5,5.5 3.5,4.5", 'D'},  // eth
    {0xF1, 'n', BakeMark::kTilde, nullptr, 'N'},
    {0xF2, 'o', BakeMark::kGrave, nullptr, 'O'},
    {0xF3, 'o', BakeMark::kAcute, nullptr, 'O'},
    {0xF4, 'o', BakeMark::kCircumflex, nullptr, 'O'},
    {0xF5, 'o', BakeMark::kTilde, nullptr, 'O'},
    {0xF6, 'o', BakeMark::kDiaeresis, nullptr, 'O'},
    {0xF7, 0, BakeMark::kNone, "0.5,3 3.5,3|2,4.5|2,1.5", '/'},                            // division
    {0xF8, 0, BakeMark::kNone, "1,0 0,1 0,3 1,4 3,4 4,3 4,1 3,0 1,0|0,-0.5 4,4.5", 'O'},  // o stroke
    {0xF9, 'u', BakeMark::kGrave, nullptr, 'U'},
    {0xFA, 'u', BakeMark::kAcute, nullptr, 'U'},
    {0xFB, 'u', BakeMark::kCircumflex, nullptr, 'U'},
    {0xFC, 'u', BakeMark::kDiaeresis, nullptr, 'U'},
    {0xFD, 'y', BakeMark::kAcute, nullptr, 'Y'},
    {0xFE, 0, BakeMark::kNone, "0,6 0,-2|0,3 1,4 3,4 4,3 4,1 3,0 1,0 0,1", 'P'},           // thorn
    {0xFF, 'y', BakeMark::kDiaeresis, nullptr, 'Y'},
};

// A mark's strokes, centred on x 2: over a lower-case letter (x-height 4)
// they rise by kBakeSmallRise, over a capital by kBakeCapitalRise, clear
// of the letter's strokes in the lighter weights. The cedilla hangs below
// the baseline either way.
constexpr const char* kBakeMarkStrokes[] = {
    "",                                  // none
    "1.5,6 2.5,5",                       // grave
    "1.5,5 2.5,6",                       // acute
    "1,5 2,6 3,5",                       // circumflex
    "0.5,5 1.5,5.8 2.5,5.2 3.5,6",       // tilde
    "1,5.5|3,5.5",                       // diaeresis
    "2,5 1.5,5.5 2,6 2.5,5.5 2,5",       // ring
    "2,0 2.5,-1 1.5,-1.5",               // cedilla
};
constexpr double kBakeSmallRise = 0.6;
constexpr double kBakeCapitalRise = 2.2;

const BakeLatinGlyph* bake_latin(uint8_t code) {
  for (const BakeLatinGlyph& g : kBakeLatin) {
    if (g.code == code) return &g;
  }
  return nullptr;
}

// Whether the texture-page fonts draw the byte (the space included).
bool bake_drawn(uint8_t code) {
  return (code >= kBakeFirstCode && code < kBakeFirstCode + kBakeCodes) || bake_latin(code) != nullptr;
}

// The codes the texture-page fonts draw, in glyph order: printable ASCII,
// then the upper half's in code order.
std::vector<uint8_t> bake_drawn_codes() {
  std::vector<uint8_t> codes;
  for (uint32_t c = kBakeFirstCode; c <= kBakeLastCode; ++c) {
    if (bake_drawn(static_cast<uint8_t>(c))) codes.push_back(static_cast<uint8_t>(c));
  }
  return codes;
}

// Vertical metrics in grid units: the ascent (the em, the nominal size),
// the descent and the line height.
constexpr double kBakeAscent = 7.5;
constexpr double kBakeDescent = 2.5;
constexpr double kBakeLineHeight = 11.0;
constexpr double kBakeBearing = 0.5;  // either side of the ink
constexpr double kBakeSpaceAdvance = 3.0;
constexpr int kBakeSamples = 4;  // per texel side, at a stroke's edge
constexpr double kBakeFieldSpread = 2.0;  // texels of distance field either side of a stroke's edge

// The fixed fonts by slot: name hash and slot flags come from the engine's
// fixed-font list; weight (stroke radius in grid units) and sizes are ours.
struct BakeFontRow {
  uint32_t name_hash;
  double radius;
  std::vector<float> sizes;  // nominal sizes, largest first; LED fonts: none
  uint8_t led_pitch;  // LED fonts: texels from cell to cell
  // LED fonts: the page's palette, unlit and lit (a panel cell takes them
  // times the text colour). The unlit one stays at or below the panels'
  // lit threshold (10 in every channel), so a glyph's dark cells are dark
  // to the LED pass too.
  uint32_t led_unlit, led_lit;
  // A distance-field step after the bitmap steps (0: none): its nominal
  // size, below the last bitmap step's. Sizes between it and the smallest
  // bitmap step then draw from it at their own size, not at a
  // power-of-two fraction of that step (a scalable step raises smaller
  // sizes to its own).
  float field_size;
};
const BakeFontRow kBakeFonts[kFixedFonts] = {
    {0x00416944u, 0.42, {32.0f, 16.0f, 8.0f}, 0, 0, 0, 0.0f},
    {0x50FF3148u, 0.55, {48.0f, 24.0f, 12.0f}, 0, 0, 0, 8.0f},
    {0x0D597473u, 0.75, {64.0f, 32.0f, 16.0f, 8.0f}, 0, 0, 0, 0.0f},
    // The title sign's: amber. The menu signs' (one grid cell a glyph
    // cell too: their grids are eight rows, a glyph seven): a cool white.
    {0xCD1ABAB6u, 0.0, {}, 1, 0xFF080200u, 0xFFFFB020u, 0.0f},
    {0xCD247B68u, 0.0, {}, 1, 0xFF000208u, 0xFFE8F4FFu, 0.0f},
};

// Kerning pairs of the texture-page fonts, in grid units.
struct BakeKernPair {
  char first, second;
  double units;
};
constexpr BakeKernPair kBakeKerning[] = {
    {'A', 'T', -0.6}, {'A', 'V', -0.8}, {'A', 'W', -0.5}, {'A', 'Y', -0.6}, {'F', '.', -0.6}, {'F', ',', -0.6},
    {'L', 'T', -0.8}, {'L', 'V', -0.6}, {'L', 'Y', -0.6}, {'P', '.', -0.8}, {'P', ',', -0.8}, {'T', 'A', -0.6},
    {'T', '.', -0.6}, {'T', ',', -0.6}, {'T', 'a', -0.6}, {'T', 'e', -0.6}, {'T', 'o', -0.6}, {'T', 'r', -0.4},
    {'T', 'y', -0.4}, {'V', 'A', -0.8}, {'V', '.', -0.6}, {'V', 'a', -0.5}, {'V', 'e', -0.5}, {'V', 'o', -0.5},
    {'W', 'A', -0.5}, {'Y', 'A', -0.6}, {'Y', '.', -0.6}, {'Y', 'a', -0.6}, {'Y', 'o', -0.6}, {'r', '.', -0.5},
    {'r', ',', -0.5},
};

// The bytes the LED fonts have glyphs for; lower-case letters show as
// capitals.
constexpr const char* kBakeLedCodes = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,:;!?-+/%'()*=<>#";

struct BakePoint {
  double x, y;
};
using BakeStroke = std::vector<BakePoint>;

void bake_parse_strokes(const char* s, double rise, std::vector<BakeStroke>* out);

std::vector<BakeStroke> bake_strokes(uint8_t code) {
  std::vector<BakeStroke> out;
  if (code >= kBakeFirstCode && code < kBakeFirstCode + kBakeCodes) {
    bake_parse_strokes(kBakeStrokes[code - kBakeFirstCode], 0.0, &out);
    return out;
  }
  const BakeLatinGlyph* g = bake_latin(code);
  if (g == nullptr) return out;
  if (g->base == 0) {
    bake_parse_strokes(g->strokes, 0.0, &out);
    return out;
  }
  // The dotless i under a mark: the i's strokes without the dot.
  bake_parse_strokes(g->base == 'i' ? "1,4 2,4 2,0|1,0 3,0" : kBakeStrokes[g->base - kBakeFirstCode], 0.0, &out);
  const bool capital = g->base >= 'A' && g->base <= 'Z';
  const double rise = g->mark == BakeMark::kCedilla ? 0.0 : capital ? kBakeCapitalRise : kBakeSmallRise;
  bake_parse_strokes(kBakeMarkStrokes[static_cast<int>(g->mark)], rise, &out);
  return out;
}

void bake_parse_strokes(const char* s, double rise, std::vector<BakeStroke>* result) {
  std::vector<BakeStroke>& out = *result;
  BakeStroke current;
  while (*s != '\0') {
    if (*s == '|') {
      if (!current.empty()) out.push_back(current);
      current.clear();
      ++s;
      continue;
    }
    if (*s == ' ') {
      ++s;
      continue;
    }
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    const double y = std::strtod(end + 1, &end);  // past the comma
    current.push_back(BakePoint{x, y + rise});
    s = end;
  }
  if (!current.empty()) out.push_back(current);
}

double bake_segment_distance(BakePoint p, BakePoint a, BakePoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x;
  const double ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

double bake_distance(const std::vector<BakeStroke>& strokes, BakePoint p) {
  double best = 1e30;
  for (const BakeStroke& s : strokes) {
    if (s.size() == 1) best = std::min(best, bake_segment_distance(p, s[0], s[0]));
    for (size_t i = 1; i < s.size(); ++i) best = std::min(best, bake_segment_distance(p, s[i - 1], s[i]));
  }
  return best;
}

struct BakeBounds {
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
};
BakeBounds bake_bounds(const std::vector<BakeStroke>& strokes) {
  BakeBounds b;
  for (const BakeStroke& s : strokes) {
    for (const BakePoint& p : s) {
      b.x0 = std::min(b.x0, p.x);
      b.y0 = std::min(b.y0, p.y);
      b.x1 = std::max(b.x1, p.x);
      b.y1 = std::max(b.y1, p.y);
    }
  }
  return b;
}

int16_t bake_sixteenths(double texels) { return static_cast<int16_t>(std::lround(texels * 16.0)); }

// One glyph's coverage box at scale s (texels per grid unit).
struct BakeGlyphImage {
  uint16_t width = 0, height = 0;
  int16_t x_offset = 0, y_offset = 0;
  uint16_t advance = 0;
  Bytes coverage;
};

// A distance-field glyph (spread > 0) keeps spread texels of field around
// the ink: a texel holds 0.5 + (radius - distance) / (2 x spread), the
// distance in texels from its centre to the nearest stroke, clamped to 0-1,
// so the stroke's edge lies at 0.5 and the field falls to 0 spread texels
// outside it.
BakeGlyphImage bake_glyph(uint8_t code, double s, double radius, bool rasterise, double spread = 0.0) {
  BakeGlyphImage g;
  const std::vector<BakeStroke> strokes = bake_strokes(code);
  if (strokes.empty()) {
    g.advance = static_cast<uint16_t>(bake_sixteenths(kBakeSpaceAdvance * s));
    return g;
  }
  const BakeBounds b = bake_bounds(strokes);
  // The ink starts one bearing after the pen.
  const double shift = kBakeBearing - (b.x0 - radius);
  const int pad = static_cast<int>(std::ceil(spread));
  const int left = static_cast<int>(std::floor(kBakeBearing * s)) - pad;
  const int right = static_cast<int>(std::ceil((b.x1 + radius + shift) * s)) + pad;
  const int bottom = static_cast<int>(std::floor((b.y0 - radius) * s)) - pad;
  const int top = static_cast<int>(std::ceil((b.y1 + radius) * s)) + pad;
  g.width = static_cast<uint16_t>(right - left);
  g.height = static_cast<uint16_t>(top - bottom);
  g.x_offset = static_cast<int16_t>(left * 16);
  g.y_offset = static_cast<int16_t>(top * 16);
  g.advance = static_cast<uint16_t>(bake_sixteenths((b.x1 - b.x0 + 2 * radius + 2 * kBakeBearing) * s));
  g.coverage.assign(size_t{g.width} * g.height, 0);
  if (!rasterise) return g;
  if (spread > 0.0) {
    for (int j = 0; j < g.height; ++j) {
      for (int i = 0; i < g.width; ++i) {
        const double d = bake_distance(strokes, BakePoint{(left + i + 0.5) / s - shift, (top - j - 0.5) / s});
        const double v = std::clamp(0.5 + (radius - d) * s / (2.0 * spread), 0.0, 1.0);
        g.coverage[size_t{g.width} * j + i] = static_cast<uint8_t>(std::lround(v * 255.0));
      }
    }
    return g;
  }
  // A texel whose centre lies further than half its diagonal from the
  // stroke's edge is wholly outside or inside it.
  const double half_diagonal = 0.70711 / s;
  for (int j = 0; j < g.height; ++j) {
    for (int i = 0; i < g.width; ++i) {
      const double centre = bake_distance(strokes, BakePoint{(left + i + 0.5) / s - shift, (top - j - 0.5) / s});
      if (centre > radius + half_diagonal) continue;
      if (centre < radius - half_diagonal) {
        g.coverage[size_t{g.width} * j + i] = 255;
        continue;
      }
      int lit = 0;
      for (int sy = 0; sy < kBakeSamples; ++sy) {
        for (int sx = 0; sx < kBakeSamples; ++sx) {
          const BakePoint p{(left + i + (sx + 0.5) / kBakeSamples) / s - shift,
                            (top - j - (sy + 0.5) / kBakeSamples) / s};
          lit += bake_distance(strokes, p) <= radius ? 1 : 0;
        }
      }
      g.coverage[size_t{g.width} * j + i] =
          static_cast<uint8_t>((lit * 255 + kBakeSamples * kBakeSamples / 2) / (kBakeSamples * kBakeSamples));
    }
  }
  return g;
}

uint32_t bake_next_pow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Shelf packing in glyph order, a texel of space around each glyph, at a
// power-of-two width; the height rounded up to a power of two.
uint32_t bake_shelves(const std::vector<BakeGlyphImage>& glyphs, uint32_t w, std::vector<adbw::FontGlyphDesc>* out) {
  uint32_t x = 1, y = 1, row = 0;
  out->assign(glyphs.size(), adbw::FontGlyphDesc{});
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const BakeGlyphImage& g = glyphs[i];
    if (g.width + 2u > w) return 0;
    if (x + g.width + 1 > w) {
      x = 1;
      y += row + 1;
      row = 0;
    }
    (*out)[i].x = static_cast<uint16_t>(x);
    (*out)[i].y = static_cast<uint16_t>(y);
    x += g.width + 1u;
    row = std::max<uint32_t>(row, g.height);
  }
  return bake_next_pow2(y + row + 1);
}

// The page of least area (the narrower one on a tie) no taller than twice
// its width.
Page bake_pack(const std::vector<BakeGlyphImage>& glyphs, std::vector<adbw::FontGlyphDesc>* out) {
  Page page;
  uint64_t best = 0;
  for (uint32_t w = 16; w <= 4096; w <<= 1) {
    const uint32_t h = bake_shelves(glyphs, w, out);
    if (h == 0 || h > 2 * w || (best != 0 && uint64_t{w} * h >= best)) continue;
    best = uint64_t{w} * h;
    page.width = static_cast<uint16_t>(w);
    page.height = static_cast<uint16_t>(h);
  }
  bake_shelves(glyphs, page.width, out);
  page.coverage.assign(size_t{page.width} * page.height, 0);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const BakeGlyphImage& g = glyphs[i];
    for (uint32_t j = 0; j < g.height; ++j) {
      const size_t at = size_t{page.width} * ((*out)[i].y + j) + (*out)[i].x;
      std::memcpy(&page.coverage[at], &g.coverage[size_t{g.width} * j], g.width);
    }
  }
  return page;
}

void bake_kerning(double s, std::vector<adbw::FontGlyphDesc>* glyphs) {
  std::map<uint16_t, std::map<uint16_t, int16_t>> pairs;
  for (const BakeKernPair& k : kBakeKerning) {
    pairs[static_cast<uint16_t>(k.first - kBakeFirstCode)][static_cast<uint16_t>(k.second - kBakeFirstCode)] =
        bake_sixteenths(k.units * s);
  }
  for (const auto& [first, seconds] : pairs) {
    adbw::FontGlyphDesc& g = (*glyphs)[first];
    g.kern_first = seconds.begin()->first;
    g.kerning.assign(seconds.rbegin()->first - g.kern_first + 1u, 0);
    for (const auto& [second, value] : seconds) g.kerning[second - g.kern_first] = value;
  }
}

uint8_t bake_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// The byte an LED font draws for a code: lower-case letters as capitals,
// the upper half's letters as their base capitals.
uint8_t bake_led_stand_in(uint8_t code) {
  const BakeLatinGlyph* g = bake_latin(code);
  if (g != nullptr) return static_cast<uint8_t>(g->led);
  return code < 0x80 ? bake_upper(code) : 0;
}

int bake_led_index(uint8_t code) {
  code = bake_led_stand_in(code);
  const char* at = std::strchr(kBakeLedCodes, code);
  return code != 0 && at != nullptr ? static_cast<int>(at - kBakeLedCodes) : -1;
}

// The character map from the first code: every printable character of a
// texture-page font in code order; an LED font's own codes, lower-case
// letters on the capitals' glyphs, holes for the rest.
std::vector<uint16_t> bake_map(bool led) {
  std::vector<uint16_t> map;
  if (!led) {
    uint16_t glyph = 0;
    for (uint32_t c = kBakeFirstCode; c <= kBakeLastCode; ++c) {
      map.push_back(bake_drawn(static_cast<uint8_t>(c)) ? glyph++ : adbw::kFontMapNone);
    }
    return map;
  }
  for (uint32_t c = kBakeFirstCode; c <= kBakeLastCode; ++c) {
    const int at = bake_led_index(static_cast<uint8_t>(c));
    map.push_back(at < 0 ? adbw::kFontMapNone : static_cast<uint16_t>(at));
  }
  return map;
}

BakedFont bake_page_font(uint32_t slot, const BakeFontRow& row, bool rasterise) {
  BakedFont f;
  f.slot = slot;
  f.name_hash = row.name_hash;
  f.desc.first_code = kBakeFirstCode;
  f.desc.map = bake_map(false);
  std::vector<float> sizes = row.sizes;
  if (row.field_size > 0.0f) sizes.push_back(row.field_size);
  for (size_t k = 0; k < sizes.size(); ++k) {
    const float size = sizes[k];
    const bool field = row.field_size > 0.0f && k + 1 == sizes.size();
    const double s = size / kBakeAscent;
    std::vector<BakeGlyphImage> images;
    for (uint8_t c : bake_drawn_codes()) {
      images.push_back(bake_glyph(c, s, row.radius, rasterise, field ? kBakeFieldSpread : 0.0));
    }
    adbw::FontStepDesc step;
    f.pages.push_back(bake_pack(images, &step.glyphs));
    for (size_t i = 0; i < images.size(); ++i) {
      adbw::FontGlyphDesc& g = step.glyphs[i];
      g.width = images[i].width;
      g.height = images[i].height;
      g.x_offset = images[i].x_offset;
      g.y_offset = images[i].y_offset;
      g.advance = images[i].advance;
    }
    bake_kerning(s, &step.glyphs);
    step.line_height = static_cast<float>(kBakeLineHeight * s);
    step.nominal = size;
    step.descent = static_cast<float>(kBakeDescent * s);
    step.texture_width = f.pages.back().width;
    step.texture_height = f.pages.back().height;
    step.kind = field ? 2 : 1;  // a distance field; a bitmap drawn smooth
    step.fixed_advance = images['0' - kBakeFirstCode].advance;
    f.desc.steps.push_back(step);
  }
  return f;
}

void bake_put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void bake_put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One step: each glyph a cell box of 5 x 7 cells in a row of 16 boxes,
// a box 6 cells wide and 8 high (a cell of space right and below).
BakedFont bake_led_font(uint32_t slot, const BakeFontRow& row) {
  BakedFont f;
  f.slot = slot;
  f.name_hash = row.name_hash;
  f.led = true;
  const uint32_t p = row.led_pitch;
  const uint32_t count = static_cast<uint32_t>(std::strlen(kBakeLedCodes));
  constexpr uint32_t kPerRow = 16;
  LedPage& page = f.led_page;
  page.pitch = static_cast<uint8_t>(p);
  page.width = static_cast<uint16_t>(kPerRow * (kLedCellsX + 1) * p);
  page.height = static_cast<uint16_t>((count + kPerRow - 1) / kPerRow * (kLedCellsY + 1) * p);
  const uint32_t stride = (page.width + 7u) / 8u;
  page.bits.assign(size_t{stride} * page.height, 0);
  page.header.assign(kLedHeaderBytes, 0);
  page.header[0] = kLedFormatBits;
  page.header[1] = 1;
  page.header[3] = 2;
  bake_put32(page.header, 4, row.led_unlit);
  bake_put32(page.header, 8, row.led_lit);
  bake_put16(page.header, 12, page.width);
  bake_put16(page.header, 14, page.height);

  adbw::FontStepDesc step;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t code = static_cast<uint8_t>(kBakeLedCodes[i]);
    const uint32_t bx = i % kPerRow * (kLedCellsX + 1) * p;
    const uint32_t by = i / kPerRow * (kLedCellsY + 1) * p;
    adbw::FontGlyphDesc g;
    g.advance = static_cast<uint16_t>((kLedCellsX + 1) * p * 16);
    if (code != ' ') {
      g.x = static_cast<uint16_t>(bx);
      g.y = static_cast<uint16_t>(by);
      g.width = static_cast<uint16_t>((kLedCellsX - 1) * p + 1);
      g.height = static_cast<uint16_t>((kLedCellsY - 1) * p + 1);
      g.y_offset = static_cast<int16_t>(g.height * 16);
      for (uint32_t cy = 0; cy < kLedCellsY; ++cy) {
        for (uint32_t cx = 0; cx < kLedCellsX; ++cx) {
          if (!led_cell(code, cx, cy)) continue;
          const uint32_t x = bx + cx * p;
          const uint32_t y = by + cy * p;
          page.bits[size_t{stride} * y + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
      }
    }
    step.glyphs.push_back(g);
  }
  step.line_height = static_cast<float>((kLedCellsY + 2) * p);
  step.nominal = static_cast<float>(kLedCellsY * p);
  step.descent = static_cast<float>(p);
  step.texture_width = page.width;
  step.texture_height = page.height;
  step.kind = 0;  // point-sampled cells
  step.fixed_advance = static_cast<uint16_t>((kLedCellsX + 1) * p * 16);
  f.desc.flags = 1;  // every glyph advances by the fixed advance
  f.desc.first_code = kBakeFirstCode;
  f.desc.map = bake_map(true);
  f.desc.steps.push_back(step);
  return f;
}

std::string bake_hex(const Bytes& b) {
  std::string s = "hex:";
  char t[3];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x", v);
    s += t;
  }
  return s;
}

std::string bake_key(uint64_t k) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%016llX", static_cast<unsigned long long>(k));
  return t;
}

// Keys: "ZFNT" and a kind byte, the slot and the step.
constexpr uint64_t kBakeKeyFont = 1, kBakeKeySteps = 2, kBakeKeyEntry = 3, kBakeKeyImage = 4, kBakeKeyLed = 5;
uint64_t bake_item_key(uint64_t kind, uint32_t slot, uint32_t step) {
  return 0x5A464E5400000000ull | kind << 16 | uint64_t{slot} << 8 | step;
}

// The default draw parameters (the engine's default block).
constexpr uint32_t kBakeParams[11] = {
    0, 0x3F800000u, 0xFFFFFFFFu, 0, 0xFF000000u, 0, 0xFF0000FFu, 0x3F000000u, 0x3DCCCCCDu, 0x3DCCCCCDu, 0xC8000000u,
};

}  // namespace

bool led_cell(uint8_t code, uint32_t x, uint32_t y) {
  if (x >= kLedCellsX || y >= kLedCellsY || bake_led_index(code) < 0) return false;
  const std::vector<BakeStroke> strokes = bake_strokes(bake_led_stand_in(code));
  // Row 0 is the top (grid y 6).
  return !strokes.empty() && bake_distance(strokes, BakePoint{double(x), double(kLedCellsY - 1 - y)}) <= 0.5;
}

Bytes page_texels(const Page& page) {
  Bytes texels;
  texels.reserve(page.coverage.size() * 4);
  // A texel outside the strokes carries no colour: white there would be
  // added whole, and every glyph's quad would show as a solid block.
  for (uint8_t c : page.coverage) texels.insert(texels.end(), {c, c, c, c});
  return texels;
}

BakedFont bake_font(uint32_t slot, bool rasterise) {
  if (slot < 1 || slot > kFixedFonts) return BakedFont{};
  const BakeFontRow& row = kBakeFonts[slot - 1];
  return row.led_pitch != 0 ? bake_led_font(slot, row) : bake_page_font(slot, row, rasterise);
}

uint16_t font_glyph_of(const BakedFont& font, uint8_t code) {
  if (code < font.desc.first_code || code - font.desc.first_code >= static_cast<int>(font.desc.map.size())) {
    return adbw::kFontMapNone;
  }
  return font.desc.map[code - font.desc.first_code];
}

bool font_has_glyph(const BakedFont& font, uint8_t code) { return font_glyph_of(font, code) != adbw::kFontMapNone; }

bool fixed_font_has_glyph(uint32_t slot, uint8_t code) {
  if (slot < 1 || slot > kFixedFonts) return false;
  BakedFont f;  // the map alone: nothing rasterised
  f.desc.first_code = kBakeFirstCode;
  f.desc.map = bake_map(kBakeFonts[slot - 1].led_pitch != 0);
  return font_has_glyph(f, code);
}

Output bake_output() {
  Output out;
  std::string& d = out.description;
  d += "# The five fixed fonts, baked by zv-fonts (tools/fonts) from our own glyph\n"
       "# strokes: the size steps (type 25), the pages of slots 1-3 (texture\n"
       "# images, type 8, and their texture entries, type 9: A8R8G8B8 images written\n"
       "# beside this file), the 1-bit LED pages of\n"
       "# slots 4 and 5 (type 20) and the fonts (type 26). Written by the tool;\n"
       "# do not edit.\n";
  std::string steps = "table 0x3948BE09 data=fonts/font_steps.bin align=4\n";
  std::string fonts = "table 0x3948FB8E data=fonts/fonts.bin second=fonts/font_keys.bin\n";
  std::string images = "table 0x796B19CB data=fonts/images.bin align=4 second=fonts/image_sizes.bin second-form=strided\n";
  std::string entries =
      "table 0x673F713C form=strided data=fonts/textures.bin second=fonts/texture_images.bin second-form=strided\n";
  std::string leds = "table 0x69DC95B5 data=fonts/led.bin second=fonts/led_bits.bin\n";
  for (uint32_t slot = 1; slot <= kFixedFonts; ++slot) {
    const BakedFont f = bake_font(slot);
    const std::string res = "slot" + std::to_string(slot) + ".font";
    out.files.emplace_back(res, adbw::font_resource(f.desc));
    steps += "item " + bake_key(bake_item_key(kBakeKeySteps, slot, 0)) + " file:" + res + "\n";
    std::vector<uint64_t> page_keys;
    if (f.led) {
      const std::string bits = "led" + std::to_string(slot) + ".bits";
      out.files.emplace_back(bits, f.led_page.bits);
      const uint64_t key = bake_item_key(kBakeKeyLed, slot, 0);
      leds += "item " + bake_key(key) + " " + bake_hex(f.led_page.header) + "\nsecond file:" + bits + "\n";
      page_keys.push_back(key);
    } else {
      for (uint32_t s = 0; s < f.pages.size(); ++s) {
        const Page& p = f.pages[s];
        ddsw::Description dd;
        dd.format = ddsw::Format::A8R8G8B8;
        dd.width = p.width;
        dd.height = p.height;
        const Bytes texels = page_texels(p);
        Bytes dds;
        std::string error;
        ddsw::write(dd, texels, &dds, &error);
        const std::string name = "slot" + std::to_string(slot) + "_step" + std::to_string(s) + ".dds";
        const uint64_t image = bake_item_key(kBakeKeyImage, slot, s);
        const uint64_t entry = bake_item_key(kBakeKeyEntry, slot, s);
        // The page image joins the archive's image table as a resident
        // image beside the streamed crunch ones; the entry names it.
        images += "item " + bake_key(image) + " file:" + name + "\nsecond u32:" +
                  std::to_string(dds.size() - ddsw::kHeaderBytes) + "\n";
        entries += "item " + bake_key(entry) + " " + bake_hex(adbw::texture_entry(dds)) + "\nsecond u64:" +
                   bake_key(image) + "\n";
        out.files.emplace_back(name, std::move(dds));
        page_keys.push_back(entry);
      }
    }
    Bytes record(56, 0);
    bake_put32(record, 0, f.name_hash);
    record[4] = static_cast<uint8_t>(page_keys.size());
    for (uint32_t i = 0; i < 11; ++i) bake_put32(record, 12 + 4 * i, kBakeParams[i]);
    for (uint64_t k : page_keys) {
      for (int i = 0; i < 8; ++i) record.push_back(static_cast<uint8_t>(k >> (8 * i)));
    }
    fonts += "item " + bake_key(bake_item_key(kBakeKeyFont, slot, 0)) + " " + bake_hex(record) + "\nsecond u64:" +
             bake_key(bake_item_key(kBakeKeySteps, slot, 0)) + "\n";
  }
  d += steps + images + entries + leds + fonts;
  return out;
}

int tool_main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "build" || std::string(argv[2]) != "-o") {
    std::fputs("usage: zv-fonts build -o DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[3];
  mkdir(dir.c_str(), 0777);
  const Output out = bake_output();
  std::string error;
  for (const auto& [name, bytes] : out.files) {
    if (!tools::write_file_if_changed(dir + "/" + name, std::string(bytes.begin(), bytes.end()), &error)) {
      std::fprintf(stderr, "zv-fonts: cannot write %s/%s: %s\n", dir.c_str(), name.c_str(), error.c_str());
      return 1;
    }
  }
  if (!tools::write_file_if_changed(dir + "/fonts.desc", out.description, &error)) {
    std::fprintf(stderr, "zv-fonts: cannot write %s/fonts.desc: %s\n", dir.c_str(), error.c_str());
    return 1;
  }
  std::fprintf(stderr, "zv-fonts: %u fonts, %zu files\n", kFixedFonts, out.files.size() + 1);
  return 0;
}

}  // namespace fontb
