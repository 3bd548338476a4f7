/*
 * Draws keycap pictures for the names in kKeyNames and writes the table items that tie a name to
 * its picture. key_images_output takes a name through label, texels and DDS bytes, then links the
 * results: the name item holds the entry's key, and the entry item holds the image's key.
 * key_images_join splices these items into an existing tables text, and check_key_images looks for
 * them in a finished text. The writer and the check derive the same keys from a name's position in
 * the array, so they must number the names alike.
 */
#include "tools/ledmaps/key_images.h"

#include <cstdio>
#include <cstring>

#include "tools/database/adb_records.h"
#include "tools/dds/dds_writer.h"
#include "tools/ledmaps/led_maps.h"

namespace ledmaps {

// The index plus one goes into key_image_key, so inserting or reordering names changes the number
// used for the names after that point. The list must fill kKeyCount: a short one would leave null
// pointers, from which the loops below build strings.
const char* const kKeyNames[kKeyCount] = {
    "key_0",        "key_1",         "key_2",          "key_3",         "key_4",         "key_5",
    "key_6",        "key_7",         "key_8",          "key_9",         "key_a",         "key_alt",
    "key_altl",     "key_altr",      "key_down",       "key_left",      "key_right",     "key_up",
    "key_b",        "key_backslash", "key_backspace",  "key_bracket",   "key_bracketl",  "key_bracketr",
    "key_break",    "key_c",         "key_capslock",   "key_colon",     "key_comma",     "key_ctrl",
    "key_ctrll",    "key_ctrlr",     "key_d",          "key_dash",      "key_delete",    "key_dot",
    "key_e",        "key_end",       "key_enter",      "key_esc",       "key_f",         "key_f1",
    "key_f10",      "key_f11",       "key_f12",        "key_f2",        "key_f3",        "key_f4",
    "key_f5",       "key_f6",        "key_f7",         "key_f8",        "key_f9",        "key_g",
    "key_h",        "key_home",      "key_i",          "key_insert",    "key_j",         "key_k",
    "key_l",        "key_m",         "key_menu",       "key_n",         "key_num_0",     "key_num_1",
    "key_num_2",    "key_num_3",     "key_num_4",      "key_num_5",     "key_num_6",     "key_num_7",
    "key_num_8",    "key_num_9",     "key_num_add",    "key_num_div",   "key_num_dot",   "key_num_enter",
    "key_num_lock", "key_num_mul",   "key_num_sub",    "key_o",         "key_p",         "key_pagedn",
    "key_pageup",   "key_plus_equal", "key_print",     "key_q",         "key_question_slash", "key_quote",
    "key_r",        "key_s",         "key_scroll",     "key_shift",     "key_shiftl",    "key_shiftr",
    "key_space",    "key_t",         "key_tab",        "key_tilde",     "key_u",         "key_v",
    "key_w",        "key_win",       "key_winl",       "key_winr",      "key_x",         "key_y",
    "key_z"};

namespace {

// The block font: five rows of three pixels, left to right, top-down.
struct KeyGlyph {
  char c;
  const char* rows;  // 15 of '0' and '1'
};
// Fifteen digits read as five rows of three: 'L' is 100, 100, 100, 100, 111. Letters exist as
// capitals alone, which is why key_label raises its output to upper case. '^', '_', '<' and '>'
// draw arrows rather than their own shapes.
constexpr KeyGlyph kKeyFont[] = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"}, {'3', "111001111001111"},
    {'4', "101101111001001"}, {'5', "111100111001111"}, {'6', "111100111101111"}, {'7', "111001010010010"},
    {'8', "111101111101111"}, {'9', "111101111001111"}, {'A', "010101111101101"}, {'B', "110101110101110"},
    {'C', "011100100100011"}, {'D', "110101101101110"}, {'E', "111100110100111"}, {'F', "111100110100100"},
    {'G', "011100101101011"}, {'H', "101101111101101"}, {'I', "111010010010111"}, {'J', "001001001101010"},
    {'K', "101110100110101"}, {'L', "100100100100111"}, {'M', "101111111101101"}, {'N', "110101101101101"},
    {'O', "010101101101010"}, {'P', "110101110100100"}, {'Q', "010101101110011"}, {'R', "110101110101101"},
    {'S', "011100010001110"}, {'T', "111010010010010"}, {'U', "101101101101111"}, {'V', "101101101101010"},
    {'W', "101101111111101"}, {'X', "101101010101101"}, {'Y', "101101010010010"}, {'Z', "111001010100111"},
    {'+', "000010111010000"}, {'-', "000000111000000"}, {'*', "101010111010101"}, {'/', "001001010100100"},
    {'\\', "100100010001001"}, {'.', "000000000000010"}, {',', "000000000010100"}, {';', "000010000010100"},
    {'=', "000111000111000"}, {'\'', "010010000000000"}, {'~', "000011110000000"}, {'[', "110100100100110"},
    {']', "011001001001011"},
    // The arrows: up, down, left, right.
    {'^', "010111010010010"}, {'_', "010010010111010"}, {'<', "001011111011001"}, {'>', "100110111110100"},
};

// Returns null for a character without a glyph; key_texels uses that to turn a label down before
// drawing.
const char* key_glyph(char c) {
  for (const KeyGlyph& g : kKeyFont) {
    if (g.c == c) return g.rows;
  }
  return nullptr;
}

struct KeyWord {
  const char* name;
  const char* label;
};
// Names are matched whole, without their "key_" prefix. Labels here must have at most three
// characters, all with a glyph in kKeyFont, or key_texels gives no picture. Left and right
// variants share a label.
constexpr KeyWord kKeyWords[] = {
    {"alt", "ALT"},       {"altl", "ALT"},        {"altr", "ALT"},       {"ctrl", "CTL"},     {"ctrll", "CTL"},
    {"ctrlr", "CTL"},     {"shift", "SHF"},       {"shiftl", "SHF"},     {"shiftr", "SHF"},   {"win", "WIN"},
    {"winl", "WIN"},      {"winr", "WIN"},        {"up", "^"},           {"down", "_"},       {"left", "<"},
    {"right", ">"},       {"backslash", "\\"},    {"backspace", "BSP"},  {"bracket", "[]"},   {"bracketl", "["},
    {"bracketr", "]"},    {"break", "BRK"},       {"capslock", "CAP"},   {"colon", ";"},      {"comma", ","},
    {"dash", "-"},        {"delete", "DEL"},      {"dot", "."},          {"end", "END"},      {"enter", "ENT"},
    {"esc", "ESC"},       {"home", "HOM"},        {"insert", "INS"},     {"menu", "MNU"},     {"num_add", "N+"},
    {"num_div", "N/"},    {"num_dot", "N."},      {"num_enter", "NEN"},  {"num_lock", "NLK"}, {"num_mul", "N*"},
    {"num_sub", "N-"},    {"pagedn", "PGD"},      {"pageup", "PGU"},     {"plus_equal", "="}, {"print", "PRT"},
    {"question_slash", "/"}, {"quote", "'"},      {"scroll", "SCR"},     {"space", "SPC"},    {"tab", "TAB"},
    {"tilde", "~"},
};

// Pads to sixteen upper-case digits, so a key has one spelling and check_key_images can find it by
// plain text search. With the prefix and the terminator that takes 19 of the 24 characters.
std::string key_hex_key(uint64_t k) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%016llX", static_cast<unsigned long long>(k));
  return t;
}

// Two lower-case digits a byte with no separators: the bytes 10 and 255 give "hex:0aff".
std::string key_hex(const std::vector<uint8_t>& b) {
  std::string s = "hex:";
  char t[3];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x", v);
    s += t;
  }
  return s;
}

// Does no bounds check, so x and y must be below kKeySize. The three colour bytes are equal, which
// makes their channel order irrelevant.
void key_put(std::vector<uint8_t>* px, uint32_t x, uint32_t y, uint8_t grey, uint8_t alpha) {
  uint8_t* p = px->data() + (size_t{y} * kKeySize + x) * 4;
  p[0] = p[1] = p[2] = grey;
  p[3] = alpha;
}

}  // namespace

// Both key_images_output and check_key_images skip the names this accepts; if one of them stopped
// doing so, the check would no longer fit the output.
bool key_bound_by_the_game(const std::string& name) { return name == "key_enter"; }

// Tries the word table first, then single keypad digits, then plain upper case. So key_shiftl
// gives "SHF", key_num_7 gives "N7" and key_f10 gives "F10".
std::string key_label(const std::string& name) {
  const std::string k = name.rfind("key_", 0) == 0 ? name.substr(4) : name;
  for (const KeyWord& w : kKeyWords) {
    if (k == w.name) return w.label;
  }
  // A size of 5 means exactly one character after "num_", which is then k[4].
  if (k.rfind("num_", 0) == 0 && k.size() == 5) return std::string("N") + k[4];
  std::string out;
  for (char c : k) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::vector<uint8_t> key_texels(const std::string& label) {
  constexpr uint32_t kScale = 2;
  const uint32_t n = static_cast<uint32_t>(label.size());
  // Three characters are the limit for the cap: a fourth would make the label 30 pixels wide and
  // run it over the rim.
  if (n == 0 || n > 3) return {};
  for (char c : label) {
    if (key_glyph(c) == nullptr) return {};
  }
  // Zeroed texels are fully transparent, so the outer border and the cut corners need no drawing.
  std::vector<uint8_t> px(size_t{kKeySize} * kKeySize * 4, 0);
  // The cap: a square from 1 to 30 with its corners cut, a rim two pixels
  // wide, lighter at the top.
  for (uint32_t y = 1; y < kKeySize - 1; ++y) {
    for (uint32_t x = 1; x < kKeySize - 1; ++x) {
      // Distance from the nearer side of the cap: 0 at x = 1 and at x = 30, 14 at x = 15 and 16.
      // The 16 here and below is half of a kKeySize of 32, so it has to change along with that
      // size.
      const uint32_t dx = x < 16 ? x - 1 : kKeySize - 2 - x;
      const uint32_t dy = y < 16 ? y - 1 : kKeySize - 2 - y;
      // Drops six pixels at a corner in a 3, 2, 1 staircase; the dx + dy < 5 test below carries
      // the rim along that diagonal.
      if (dx + dy < 3) continue;
      const bool rim = dx < 2 || dy < 2 || dx + dy < 5;
      // The face darkens by one step a row, from 227 at y = 3 to 202 at y = 28.
      const uint8_t grey = rim ? static_cast<uint8_t>(y < 16 ? 150 : 90) : static_cast<uint8_t>(230 - y);
      key_put(&px, x, y, grey, 255);
    }
  }
  // The label, centred.
  const uint32_t width = n * 3 * kScale + (n - 1) * kScale;
  const uint32_t x0 = (kKeySize - width) / 2;
  const uint32_t y0 = (kKeySize - 5 * kScale) / 2;
  for (uint32_t i = 0; i < n; ++i) {
    // Not null here, because the loop at the top has looked up the same characters.
    const char* rows = key_glyph(label[i]);
    for (uint32_t r = 0; r < 5; ++r) {
      for (uint32_t c = 0; c < 3; ++c) {
        if (rows[r * 3 + c] != '1') continue;
        for (uint32_t sy = 0; sy < kScale; ++sy) {
          for (uint32_t sx = 0; sx < kScale; ++sx) {
            // A character advances by four font columns, three for the glyph and one for the gap,
            // and a font pixel becomes a square of kScale by kScale.
            key_put(&px, x0 + i * 4 * kScale + c * kScale + sx, y0 + r * kScale + sy, 24, 255);
          }
        }
      }
    }
  }
  return px;
}

// A name that yields no texels or no DDS bytes is left out of all four outputs together, so no
// item refers to an absent file. check_key_images then reports it as having no image file.
KeyImagesOutput key_images_output() {
  KeyImagesOutput out;
  for (uint32_t i = 0; i < kKeyCount; ++i) {
    const std::string name = kKeyNames[i];
    if (key_bound_by_the_game(name)) continue;
    const std::vector<uint8_t> texels = key_texels(key_label(name));
    if (texels.empty()) continue;
    std::vector<uint8_t> dds = dds_with_mips(kKeySize, texels);
    if (dds.empty()) continue;
    const std::string file = name + ".dds";
    // The first argument, 1 or 2, tells the image's key from the entry's. The number comes from i
    // rather than from a count of pictures made, so a skipped name doesn't shift the later ones:
    // key_esc uses 40 although key_enter before it is skipped.
    const uint64_t image = key_image_key(1, i + 1);
    const uint64_t entry = key_image_key(2, i + 1);
    out.images += "item " + key_hex_key(image) + " file:" + file + "\nsecond u32:" +
                  std::to_string(dds.size() - ddsw::kHeaderBytes) + "\n";
    out.entries += "item " + key_hex_key(entry) + " " + key_hex(adbw::texture_entry(dds)) + "\nsecond u64:" +
                   key_hex_key(image) + "\n";
    out.names += "item tex:ui/keys/" + name + " u64:" + key_hex_key(entry) + "\n";
    // The move comes last because the size and the texture entry above still read dds.
    out.files.emplace_back(file, std::move(dds));
  }
  return out;
}

// Adds the items at the ends of their tables. If a table line is not found, the entries don't come
// before the names, or the text doesn't end in a newline, the maps come back unchanged, so the
// caller learns of it through check_key_images rather than here.
std::string key_images_join(const std::string& maps, const KeyImagesOutput& keys) {
  // Each table's items run to the next "table" line; the names table is
  // the last.
  const size_t entries = maps.find("\ntable 0x673F713C ");
  const size_t names = maps.find("\ntable 0x7CE78358 ");
  if (maps.find("\ntable 0x796B19CB ") == std::string::npos || entries == std::string::npos ||
      names == std::string::npos || !(entries < names) || maps.empty() || maps.back() != '\n') {
    return maps;
  }
  // Both finds point at the newline before a "table" line. The + 1 keeps that newline with the
  // text in front, so the inserted items start on a line of their own and the next table line
  // follows them.
  return maps.substr(0, entries + 1) + keys.images + maps.substr(entries + 1, names - entries) + keys.entries +
         maps.substr(names + 1) + keys.names;
}

// Stops at the first name with something missing and describes it in error, which stays untouched
// on success. The text searched should be the joined one, since the items are looked up there and
// the bytes in out.files.
bool check_key_images(const KeyImagesOutput& out, const std::string& text, std::string* error) {
  for (uint32_t i = 0; i < kKeyCount; ++i) {
    const std::string name = kKeyNames[i];
    if (key_bound_by_the_game(name)) continue;
    const std::string file = name + ".dds";
    const std::vector<uint8_t>* bytes = nullptr;
    for (const auto& f : out.files) {
      if (f.first == file) bytes = &f.second;
    }
    const char* missing = nullptr;
    // A file no longer than its header holds no texels, so it counts as missing.
    if (bytes == nullptr || bytes->size() <= ddsw::kHeaderBytes) {
      missing = "no image file";
    } else if (text.find("\nitem " + key_hex_key(key_image_key(1, i + 1)) + " file:" + file + "\n") ==
               std::string::npos) {
      missing = "no image item";
    } else if (text.find("\nsecond u64:" + key_hex_key(key_image_key(1, i + 1)) + "\n") == std::string::npos) {
      missing = "no texture entry";
    } else if (text.find("\nitem tex:ui/keys/" + name + " u64:" + key_hex_key(key_image_key(2, i + 1)) + "\n") ==
               std::string::npos) {
      missing = "no texture name";
    }
    if (missing != nullptr) {
      *error = name + ": " + missing;
      return false;
    }
  }
  return true;
}

}  // namespace ledmaps
