/*
 * Builds the joke credits' mark-up from the role table, swaps its tokens for their texts, and
 * works out how tall the block is and when its roll stops. joke_block_markup writes the tokens,
 * joke_block_expand resolves them through joke_role_find, and joke_block_lay_out measures the
 * expanded text in joke_block_style. Both writers append through put and give back an empty string
 * and 0 when a piece does not fit. A height, measured or estimated by joke_block_height, is what
 * joke_block_stop_time takes.
 */
#include "game/content/joke_credits.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"

// Every name here is made up. Six pairs of roles share a line, which sizes
// the block to the roll (see joke_credits.h).
const JokeRole kJokeRoleTable[kJokeRoles] = {
    {"Fake_President", "Odalys Quenneford"},
    {"Fake_VicePresident", "Brannoc Tivelli"},
    {"Fake_Treasurer", "Maelis Orrowin"},
    {"Fake_Timekeeper", "Ferrin Adamacy"},
    {"Fake_Rewinder", "Juno Palavecke"},
    {"Fake_Forwarder", "Tobiah Wrensmere", true},
    {"Fake_LaneCounter", "Kessa Lumbardine"},
    {"Fake_LaneCounter2", "Orrin Vasquell", true},
    {"Fake_BeatKeeper", "Pell Dunmarrow"},
    {"Fake_OffBeat", "Ysolde Crane-Abbit", true},
    {"Fake_Shipwright", "Durran Mosslecott"},
    {"Fake_Polisher", "Alvane Tessery"},
    {"Fake_Fueller", "Corwen Halliday-Brisk"},
    {"Fake_HazardScout", "Mira Colbanet"},
    {"Fake_HazardPainter", "Jory Fenwhistle"},
    {"Fake_TargetHolder", "Tamsin Ordway"},
    {"Fake_Catcher", "Bexley Aurander"},
    {"Fake_Dodger", "Hesper Nollingham"},
    {"Fake_Medals", "Quill Ravensdale"},
    {"Fake_Stars", "Linnea Sorrowby"},
    {"Fake_Sky", "Gideon Marlowe-Fitch"},
    {"Fake_Sunset", "Pip Marlowe-Fitch", true},
    {"Fake_Fog", "Arlo Venterra"},
    {"Fake_Echo", "Sable Kittering"},
    {"Fake_Silence", "Noor Halvarsen"},
    {"Fake_Volume", "Ezra Pellingham"},
    {"Fake_Bass", "Rue Castellane"},
    {"Fake_Treble", "Wynn Tarrowfield", true},
    {"Fake_Metronome", "Delphine Oakhurst"},
    {"Fake_Tempo", "Cassius Brimmelow"},
    {"Fake_Loop", "Idris Vantongeren"},
    {"Fake_Reverse", "Marigold Fenn"},
    {"Fake_Mirror", "Vessel No. 7"},
    {"Fake_Flipper", "Olwen Brackenridge"},
    {"Fake_Boost", "Fitz Amberlane"},
    {"Fake_Pause", "Ficus the Office Plant"},
    {"Fake_Quit", "Ansel Quarrington"},
    {"Fake_Coffee", "Greta Vollmering"},
    {"Fake_Snacks", "Benedikt Sallow", true},
    {"Fake_Chairs", "Rosalind Merriwether"},
    {"Fake_Lights", "Tiberius Quale"},
    {"Fake_Cables", "Lumi Garrowby"},
    {"Fake_Naming", "Wendeline Spoke"},
    {"Fake_Typos", "Caspar Dunnock"},
    {"Fake_Credits", "Ottilie Quibble"},
    {"Fake_Thanks", "Barnaby Lintwhistle"},
    {"Fake_YouToo", "You"},
};

namespace {

constexpr char kHeading[] = "<size*3>The Pretend Crew</size>\n";
constexpr u8 kJokeAlignCentre = 2;
constexpr u8 kJokeTabSize = 4;

// Appends [text, text + n) when it fits (the NUL kept in reserve).
bool put(char* out, u32 capacity, u32* at, const char* text, u32 n) {
  // A refused piece leaves the buffer and the offset as they were. With capacity 8 and 3 bytes
  // written, 4 more fit exactly (3 + 4 + 1 = 8) and 5 do not.
  if (*at + n + 1 > capacity) return false;
  std::memcpy(out + *at, text, n);
  *at += n;
  out[*at] = '\0';
  return true;
}
bool put(char* out, u32 capacity, u32* at, const char* text) {
  return put(out, capacity, at, text, static_cast<u32>(std::strlen(text)));
}

}  // namespace

u32 joke_block_markup(char* out, u32 capacity) {
  if (out == nullptr || capacity == 0) return 0;
  u32 at = 0;
  out[0] = '\0';
  bool ok = put(out, capacity, &at, kHeading);
  for (u32 i = 0; i < kJokeRoles; ++i) {
    const JokeRole& r = kJokeRoleTable[i];
    // The flag sits on the second role of a pair, so the break depends on the next entry; testing
    // for the last role first keeps that read inside the table. Fake_Rewinder gets six spaces
    // because Fake_Forwarder shares its line, and Fake_Forwarder gets the newline.
    const bool last_on_line = i + 1 == kJokeRoles || !kJokeRoleTable[i + 1].shares_line;
    ok = ok && put(out, capacity, &at, "<color=1,1,0>{") && put(out, capacity, &at, r.key) &&
         put(out, capacity, &at, "}</color>  ") && put(out, capacity, &at, r.name) &&
         put(out, capacity, &at, last_on_line ? "\n" : "      ");
  }
  if (ok) return at;
  out[0] = '\0';
  return 0;
}

const JokeRole* joke_role_find(const char* name, u32 length) {
  for (const JokeRole& r : kJokeRoleTable) {
    // A name taken from mark-up ends at a brace, not a NUL, hence the explicit length. Comparing
    // lengths first also keeps Fake_LaneCounter from matching Fake_LaneCounter2.
    if (std::strlen(r.key) == length && std::memcmp(r.key, name, length) == 0) return &r;
  }
  return nullptr;
}

u32 joke_block_expand(const char* markup, JokeRoleText role_text, char* out, u32 capacity, u32* tokens_resolved) {
  if (markup == nullptr || out == nullptr || capacity == 0) return 0;
  u32 at = 0;
  u32 resolved = 0;
  out[0] = '\0';
  const char* p = markup;
  while (*p != '\0') {
    // In "{a{Fake_Sky}" the first brace yields the unknown name "a{Fake_Sky" and is copied as one
    // byte; the scan then reaches the second brace and looks up Fake_Sky.
    const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
    const u32 length = close != nullptr ? static_cast<u32>(close - p - 1) : 0;
    const JokeRole* role = close != nullptr ? joke_role_find(p + 1, length) : nullptr;
    const char* text = role != nullptr && role_text != nullptr ? role_text(p + 1, length) : nullptr;
    bool ok = false;
    if (text != nullptr) {
      ok = put(out, capacity, &at, text);
      ++resolved;
      // Inserted text is not scanned again, so braces inside a role's text stay as they are.
      p = close + 1;
    } else {
      ok = put(out, capacity, &at, p, 1);
      ++p;
    }
    if (!ok) {
      out[0] = '\0';
      return 0;
    }
  }
  // Written on success only: a failed call leaves the caller's count untouched.
  if (tokens_resolved != nullptr) *tokens_resolved = resolved;
  return at;
}

TextStyle joke_block_style() {
  TextStyle s{};
  ui_text_style_defaults(&s);
  s.draw_state = kTextBlendPrenormal;
  s.font_slot = 2;
  s.layout = static_cast<u8>(kJokeAlignCentre | kTextWrapWord << kTextWrapShift);
  s.tab_size = kJokeTabSize;
  s.size = UiLength{kJokeTextSize, 0, 0};
  s.params.flags |= kTextParamShadow;
  return s;
}

// For the default 41 lines this is 70.4 + 41 x 17.6 = 792 units.
f32 joke_block_height(u32 lines) { return kJokeHeadingHeight + kJokeLineHeight * static_cast<f32>(lines); }

JokeLayout joke_block_lay_out(const char* text, u32 length) {
  if (text == nullptr || length == 0) return JokeLayout{0, 0.0f};
  // The scope gives the arena back on return, so only the count and height leave, as values;
  // `lines` must not outlive this function.
  UpwardScope scope;
  u32 bytes = 0;
  const u8* records = text_markup_compile(text, length, &bytes);
  u32 count = 0;
  f32 height = 0.0f;
  const TextLine* lines = text_layout(records, bytes, text, length, kJokeColumnWidth, joke_block_style(), &count, &height);
  if (lines == nullptr || count == 0) return JokeLayout{0, 0.0f};
  return JokeLayout{count, height};
}

f32 joke_block_stop_time(f32 h) {
  const f32 brake = 1370.0f - 0.98f * h;
  // The negated test also catches a NaN height. For h = 792 the brake is 593.84 and the stop comes
  // at 1.8 + 11.92 = 13.72 s.
  if (!(brake > 0.0f)) return 1e30f;
  return 1.8f + 7080.5f / brake;
}
