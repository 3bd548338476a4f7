// The credits table and the mark-up writer.
#include "game/content/credits.h"

#include <cstring>

// The array is sized by kCreditsRows, so an extra row fails to compile, while a missing one is
// filled with zeros and reads as a title (kind 0) with null text. Each length must match its text
// without the closing zero, as with 11 for "Game Design", because credits_markup_write copies that
// many bytes without measuring the text. Mark rows carry an empty text and length 0.
const CreditsRow kCreditsTable[kCreditsRows] = {
    {kCreditsKindTitle, "Zorvane", 7},
    {kCreditsKindHeading, "Game Design", 11},
    {kCreditsKindName, "Kilo Jukioriki", 14},
    {kCreditsKindName, "Ritquoju Belki", 14},
    {kCreditsKindName, "Iblishes Sarit", 14},
    {kCreditsKindName, "Volo Ritibkasa", 14},
    {kCreditsKindPageMark, "", 0},
    {kCreditsKindHeading, "Programming", 11},
    {kCreditsKindName, "Netam Nemar", 11},
    {kCreditsKindName, "Beljusa Darvenori", 17},
    {kCreditsKindName, "Wenash Darbel", 13},
    {kCreditsKindName, "Vototam Wendardar", 17},
    {kCreditsKindName, "Tamori Ibvo", 11},
    {kCreditsKindHeading, "Engine Programming", 18},
    {kCreditsKindName, "Vogul Vomi", 10},
    {kCreditsKindName, "Ylzorbel Toduori", 16},
    {kCreditsKindName, "Rittorit Marven", 15},
    {kCreditsKindName, "Duvenka Nesaju", 14},
    {kCreditsKindName, "Fenib Gulki", 11},
    {kCreditsKindHeading, "Music and Sound", 15},
    {kCreditsKindName, "Dugulsa Ashritzor", 17},
    {kCreditsKindName, "Ritori Neash", 12},
    {kCreditsKindName, "Venven Kifenmar", 15},
    {kCreditsKindName, "Gulsa Dardusel", 14},
    {kCreditsKindName, "Zorfen Tamib", 12},
    {kCreditsKindSectionEnd, "", 0},
    {kCreditsKindHeading, "Level Design", 12},
    {kCreditsKindName, "Gulyl Lomar", 11},
    {kCreditsKindName, "Fenib Ylbelmidu", 15},
    {kCreditsKindName, "Toquo Jutam", 11},
    {kCreditsKindName, "Darven Selashfen", 16},
    {kCreditsKindName, "Ashsa Quovo", 11},
    {kCreditsKindHeading, "Art Direction", 13},
    {kCreditsKindName, "Venven Juloguldar", 17},
    {kCreditsKindName, "Lokiki Ritphaoririt", 19},
    {kCreditsKindName, "Dubel Belash", 12},
    {kCreditsKindName, "Wengul Ritdarmar", 16},
    {kCreditsKindName, "Gulfengul Oriju", 15},
    {kCreditsKindHeading, "Ship Models", 11},
    {kCreditsKindName, "Daribbel Dulisrenmi", 19},
    {kCreditsKindName, "Ibbelne Rentopha", 16},
    {kCreditsKindName, "Tosel Juibven", 13},
    {kCreditsKindName, "Sadarlo Beldu", 13},
    {kCreditsKindName, "Kasel Nekamidar", 15},
    {kCreditsKindHeading, "Interface Design", 16},
    {kCreditsKindName, "Ritdar Loselsel", 15},
    {kCreditsKindName, "Quodudu Ritgulka", 16},
    {kCreditsKindName, "Zorashren Renbelne", 18},
    {kCreditsKindName, "Kipha Hesselsa", 14},
    {kCreditsKindName, "Nehes Juhes", 11},
    {kCreditsKindSectionEnd, "", 0},
    {kCreditsKindHeading, "Charts and Timing", 17},
    {kCreditsKindName, "Fenbel Julo", 11},
    {kCreditsKindName, "Fenoripha Darfengul", 19},
    {kCreditsKindName, "Belbel Karenorilis", 18},
    {kCreditsKindName, "Wenvomar June", 13},
    {kCreditsKindName, "Ventamren Venphamar", 19},
    {kCreditsKindHeading, "Quality Checks", 14},
    {kCreditsKindName, "Oriren Duselkafen", 17},
    {kCreditsKindName, "Marlis Lisvenjuven", 18},
    {kCreditsKindName, "Gulzor Belki", 12},
    {kCreditsKindName, "Loquo Fenseltoyl", 16},
    {kCreditsKindName, "Ritju Juorivodar", 16},
    {kCreditsKindHeading, "Production", 10},
    {kCreditsKindName, "Neyl Toibvenori", 15},
    {kCreditsKindName, "Neju Miki", 9},
    {kCreditsKindName, "Belib Tamrithes", 15},
    {kCreditsKindName, "Hesmitam Lotamylju", 18},
    {kCreditsKindName, "Zortozor Juren", 14},
    {kCreditsKindHeading, "Tools Programming", 17},
    {kCreditsKindName, "Loyltam Ylnewen", 15},
    {kCreditsKindName, "Toritdu Miphavohes", 18},
    {kCreditsKindName, "Yllo Ritka", 10},
    {kCreditsKindName, "Selpha Ashvenibvo", 17},
    {kCreditsKindName, "Ylhes Tamyl", 11},
    {kCreditsKindSectionEnd, "", 0},
    {kCreditsKindHeading, "Sound Effects Team", 18},
    {kCreditsKindName, "Marsel Sellisven", 16},
    {kCreditsKindName, "Toju Orizorrenash", 17},
    {kCreditsKindName, "Fenren Duquorenven", 18},
    {kCreditsKindName, "Tozor Tosasaren", 15},
    {kCreditsKindName, "Darvenbel Liskiren", 18},
    {kCreditsKindHeading, "Special Thanks (1)", 18},
    {kCreditsKindName, "Marsa Oritoneto", 15},
    {kCreditsKindName, "Hesvo Ibibmarhes", 16},
    {kCreditsKindName, "Darvo Quohes", 12},
    {kCreditsKindName, "Phakirit Quopha", 15},
    {kCreditsKindName, "Ibnepha Ibmarven", 16},
    {kCreditsKindHeading, "Writing", 7},
    {kCreditsKindName, "Wenjuju Gulne", 13},
    {kCreditsKindName, "Ibtam Renbel", 12},
    {kCreditsKindName, "Ylori Orimarne", 14},
    {kCreditsKindName, "Zortosa Toneash", 15},
    {kCreditsKindName, "Quogul Saquomidar", 17},
    {kCreditsKindHeading, "Localization", 12},
    {kCreditsKindName, "Oritam Lismi", 12},
    {kCreditsKindName, "Ibtopha Ibvofen", 15},
    {kCreditsKindName, "Juyl Renvoju", 12},
    {kCreditsKindName, "Orisaori Ibash", 14},
    {kCreditsKindName, "Renylrit Ashzor", 15},
    {kCreditsKindSectionEnd, "", 0},
    {kCreditsKindHeading, "Testers ~ Round 0", 17},
    {kCreditsKindName, "Midarbel Wenmito", 16},
    {kCreditsKindName, "Tovar Selkirune Dash", 20},
    {kCreditsKindName, "Milo Ashvenkari Quill", 21},
    {kCreditsKindName, "Ori Fendas (team 0)", 19},
    {kCreditsKindName, "the Zorvane testers", 19},
};

// n is both the write position and the length so far. *dropped is only added to, never cleared, so
// the caller sets it before the first call; it may be null when the count is not wanted.
u32 credits_markup_write(const CreditsRow* rows, u32 count, char* out, u32 capacity, u32* dropped) {
  u32 n = 0;
  // With no room even for the closing zero, `out` stays untouched and no row is counted as
  // dropped.
  if (capacity == 0) return 0;
  for (u32 i = 0; i < count; ++i) {
    const CreditsRow& r = rows[i];
    // Empty defaults let a name go through the same three copies as a title, with nothing in front
    // of it.
    const char* before = "";
    const char* after = "";
    if (r.kind == kCreditsKindTitle) {
      before = "<size*3>";
      after = "</size>\n";
    } else if (r.kind == kCreditsKindHeading) {
      before = "\n<color=1,1,0>";
      after = "</color>\n";
    } else if (r.kind == kCreditsKindName) {
      after = "\n";
    } else {
      // Section ends, page marks and any unknown kind leave here, before the room check, so they
      // never count as dropped.
      continue;
    }
    // The title takes 8 + 7 + 8 = 23 bytes and so needs a capacity of at least 24. The sum below
    // is made in 64 bits, so a huge row length cannot wrap round and pass the check.
    const u32 a = static_cast<u32>(std::strlen(before)), b = static_cast<u32>(std::strlen(after));
    // A row goes in whole or not at all, always leaving room for the zero.
    if (static_cast<u64>(n) + a + r.length + b + 1 > capacity) {
      if (dropped != nullptr) ++*dropped;
      // The loop goes on after a row that did not fit, so a shorter row further down may still be
      // written and the text can have gaps in the middle.
      continue;
    }
    std::memcpy(out + n, before, a);
    n += a;
    std::memcpy(out + n, r.text, r.length);
    n += r.length;
    std::memcpy(out + n, after, b);
    n += b;
  }
  // The room check keeps n at or below capacity - 1, so the zero always lands inside the buffer;
  // with no rows written it leaves an empty string.
  out[n] = 0;
  return n;
}

// Indices 57 to 82 ('a' to 'z') and those from 87 on are refused before anything is written, so
// `out` keeps its old content on false. The copies do not check for room: the longest name,
// "Parentheses_Right.ma", takes 21 bytes with its zero.
bool credits_glyph_name(u32 i, char* out) {
  if (i >= kCreditsMapCodes || (i >= 'a' - kCreditsFirstCode && i <= 'z' - kCreditsFirstCode)) return false;
  // Index 0 is '(' (code 40), 1 is ')' and 86 is '~' (code 126); these three have spelled-out
  // model names.
  const char* special = i == 0 ? "Parentheses_Left.ma" : i == 1 ? "Parentheses_Right.ma" : i == 86 ? "Tilde.ma" : nullptr;
  if (special != nullptr) {
    std::strcpy(out, special);
  } else {
    // The other names begin with the character itself: index 25 is code 65 and gives "A.ma".
    out[0] = static_cast<char>(i + kCreditsFirstCode);
    std::strcpy(out + 1, ".ma");
  }
  return true;
}

// Starts from a fixed non-zero value and reads the bytes as unsigned, unlike cue_name_hash, so the
// two hashes are not interchangeable. The sum wraps at 32 bits and only the final result loses its
// top bit.
u32 credits_glyph_hash(const char* name) {
  u32 h = 0xb62b3c1du;
  for (const char* c = name; *c != 0; ++c) h = h * 33u + static_cast<u8>(*c);
  return h & 0x7fffffffu;
}

// Letters are folded first, so no result falls in the lower-case range and credits_glyph_name
// accepts every index that is not -1. For example 'b' becomes 'B' and gives 26, '0' becomes 'O'
// and gives 39, and '~' gives 86.
i32 credits_glyph_index(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == '0') c = 'O';
  // Going through u8 keeps codes from 128 up positive, so they fall past the map's end; the signed
  // subtraction lets the space come out as 32 - 40 = -8. Both end as -1.
  const i32 i = static_cast<i32>(static_cast<u8>(c)) - static_cast<i32>(kCreditsFirstCode);
  return i >= 0 && i < static_cast<i32>(kCreditsMapCodes) ? i : -1;
}
