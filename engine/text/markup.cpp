/*
 * Compiles marked-up text into a flat sequence of byte records, each opening with a code byte and
 * as long as text_markup_record_size says. text_markup_compile scans the text, writes plain
 * stretches as runs and gives each "<" to markup_tag, which looks up the name, splits off the
 * argument and has markup_record write the result. Runs hold offsets into the source and no
 * characters, so the text must stay unchanged for as long as the records are used. Tag names,
 * kMarkupTags and kMarkupRecordTable are all indexed by the same tag code and must keep one order.
 */
#include "engine/text/markup.h"

#include <cstring>

#include "engine/text/markup_words.h"
#include "engine/text/text.h"

MarkupCounts g_markup_counts = {};

// Indexed by the code in a record's first byte. The sizes have to agree with what markup_record
// writes, because readers step from record to record by them and one wrong size would misread all
// that follows.
const MarkupRecordInfo kMarkupRecordTable[64] = {
    {7, 8},   {5, 8},  {5, 8},  {7, 4},   {7, 4},  {2, 4},  {255, 0}, {255, 0}, {255, 0}, {255, 0}, {255, 0},
    {255, 0}, {5, 4},  {5, 4},  {5, 4},   {5, 4},  {5, 4},  {2, 16},  {6, 8},   {6, 8},   {6, 8},   {6, 8},
    {6, 4},   {4, 12}, {4, 12}, {4, 20},  {4, 8},  {2, 8},  {2, 8},   {4, 8},   {7, 8},   {7, 4},   {7, 4},
    {7, 8},   {7, 4},  {7, 8},  {6, 0},   {6, 0},  {2, 4},  {2, 4},   {5, 4},   {5, 8},   {5, 12},  {5, 8},
    {5, 8},   {2, 4},  {5, 0},  {6, 4},   {7, 8},  {6, 8},  {7, 8},   {6, 8},   {7, 4},   {2, 4},   {255, 0},
    {5, 16},  {5, 16}, {5, 16}, {5, 16},  {5, 8},  {5, 8},  {5, 8},   {5, 8},   {2, 8}};

// A record whose form takes no argument is cut to its 4-byte head when its flags allow it:
// "<size=20>" takes 8 bytes and "</size>" takes 4. Codes without a size also count as 4, so a
// reader moves on in any case.
u32 text_markup_record_size(const u8* p) {
  const MarkupRecordInfo& info = kMarkupRecordTable[p[0] & 63];
  if (info.size == 0) return 4;
  if ((info.flags & 4) != 0 && info.flags != 255 && p[1] < kMarkupSet) return 4;
  return info.size;
}

// Copying the bytes allows any alignment of p; the value is in the machine's own byte order, as
// markup_put_u32 wrote it.
u32 markup_u32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

f32 markup_f32(const u8* p) {
  f32 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

namespace {

// What a tag's argument is and what it writes.
enum MarkupKind : u8 {
  kMarkupKindNone,  // no argument: a 4-byte record
  kMarkupKindNumber,
  kMarkupKindDegrees,
  kMarkupKindPair,
  kMarkupKindRect,
  kMarkupKindColour,
  kMarkupKindFlag,
  kMarkupKindName,
  kMarkupKindImage,
  kMarkupKindBlendWord,
  kMarkupKindMeasureWord,
  kMarkupKindWrapWord,
  kMarkupKindFixed,  // no argument; the second byte holds a character
  kMarkupKindDropped,  // validated, no record
};

// Allowed forms, one bit per form.
constexpr u8 kMarkupGroupA = 0x01;
// markup_tag tests bit (1 << form) of these masks, so their meaning depends on the numbering of
// the forms.
constexpr u8 kMarkupGroupB = 0x07;
constexpr u8 kMarkupGroupC = 0x0E;
constexpr u8 kMarkupGroupD = 0x0F;
constexpr u8 kMarkupGroupE = 0xFE;
constexpr u8 kMarkupGroupF = 0xFF;
// A single bit: tags of this group, such as image and icon, accept one form and have nothing to
// close.
constexpr u8 kMarkupGroupG = 0x08;

struct MarkupTag {
  u8 forms;
  MarkupKind kind;
  u8 fixed;  // the fixed records' character
};

// The index is the code that text_markup_tag_code returns and that goes into the record. A new tag
// needs its entry at the same place here, in the name list and in the record table.
constexpr MarkupTag kMarkupTags[kMarkupTagCount] = {
    {kMarkupGroupC, kMarkupKindName, 0},         // font
    {kMarkupGroupE, kMarkupKindNumber, 0},       // dilate
    {kMarkupGroupE, kMarkupKindNumber, 0},       // shear
    {kMarkupGroupD, kMarkupKindFlag, 0},         // big
    {kMarkupGroupD, kMarkupKindFlag, 0},         // small
    {kMarkupGroupA, kMarkupKindFixed, 10},       // br
    {kMarkupGroupB, kMarkupKindDropped, 0},      // left
    {kMarkupGroupB, kMarkupKindDropped, 0},      // right
    {kMarkupGroupB, kMarkupKindDropped, 0},      // center
    {kMarkupGroupB, kMarkupKindDropped, 0},      // top
    {kMarkupGroupB, kMarkupKindDropped, 0},      // bottom
    {kMarkupGroupB, kMarkupKindDropped, 0},      // vcenter
    {kMarkupGroupB, kMarkupKindNone, 0},         // strike
    {kMarkupGroupB, kMarkupKindNone, 0},         // underline
    {kMarkupGroupC, kMarkupKindBlendWord, 0},    // blend
    {kMarkupGroupD, kMarkupKindFlag, 0},         // bloom
    {kMarkupGroupD, kMarkupKindFlag, 0},         // punch
    {kMarkupGroupG, kMarkupKindImage, 0},        // image
    {kMarkupGroupE, kMarkupKindNumber, 0},       // image_advance
    {kMarkupGroupE, kMarkupKindNumber, 0},       // image_ascent
    {kMarkupGroupE, kMarkupKindNumber, 0},       // image_descent
    {kMarkupGroupE, kMarkupKindNumber, 0},       // image_linepad
    {kMarkupGroupC, kMarkupKindMeasureWord, 0},  // image_measure
    {kMarkupGroupE, kMarkupKindPair, 0},         // image_scale
    {kMarkupGroupE, kMarkupKindPair, 0},         // image_offset
    {kMarkupGroupE, kMarkupKindRect, 0},         // image_uv
    {kMarkupGroupE, kMarkupKindDegrees, 0},      // image_rotate
    {kMarkupGroupG, kMarkupKindName, 0},         // glyph
    {kMarkupGroupG, kMarkupKindName, 0},         // icon
    {kMarkupGroupD, kMarkupKindName, 0},         // material
    {kMarkupGroupC, kMarkupKindName, 0},         // style
    {kMarkupGroupB, kMarkupKindNone, 0},         // sub
    {kMarkupGroupB, kMarkupKindNone, 0},         // super
    {kMarkupGroupE, kMarkupKindNumber, 0},       // size
    {kMarkupGroupD, kMarkupKindFlag, 0},         // pixel_units
    {kMarkupGroupE, kMarkupKindNumber, 0},       // widen
    {kMarkupGroupE, kMarkupKindDropped, 0},      // indent
    {kMarkupGroupE, kMarkupKindDropped, 0},      // rindent
    {kMarkupGroupA, kMarkupKindFixed, 32},       // nbsp
    {kMarkupGroupA, kMarkupKindFixed, 0},        // wb
    {kMarkupGroupD, kMarkupKindFlag, 0},         // shadow
    {kMarkupGroupE, kMarkupKindNumber, 0},       // shadow_blur
    {kMarkupGroupE, kMarkupKindPair, 0},         // shadow_offset
    {kMarkupGroupF, kMarkupKindNumber, 0},       // outline
    {kMarkupGroupF, kMarkupKindNumber, 0},       // halo
    {kMarkupGroupA, kMarkupKindFixed, 45},       // hyp
    {kMarkupGroupC, kMarkupKindDropped, 0},      // anim
    {kMarkupGroupD, kMarkupKindWrapWord, 0},     // wrap
    {kMarkupGroupE, kMarkupKindNumber, 0},       // spacex
    {kMarkupGroupE, kMarkupKindNumber, 0},       // spacey
    {kMarkupGroupE, kMarkupKindNumber, 0},       // padx
    {kMarkupGroupE, kMarkupKindNumber, 0},       // pady
    {kMarkupGroupB, kMarkupKindNone, 0},         // smallcaps
    {kMarkupGroupA, kMarkupKindDropped, 0},      // end
    {kMarkupGroupB, kMarkupKindDropped, 0},      // literal
    {kMarkupGroupE, kMarkupKindColour, 0},       // color
    {kMarkupGroupE, kMarkupKindColour, 0},       // shadow_color
    {kMarkupGroupE, kMarkupKindColour, 0},       // outline_color
    {kMarkupGroupE, kMarkupKindColour, 0},       // halo_color
    {kMarkupGroupE, kMarkupKindNumber, 0},       // alpha
    {kMarkupGroupE, kMarkupKindNumber, 0},       // shadow_alpha
    {kMarkupGroupE, kMarkupKindNumber, 0},       // outline_alpha
    {kMarkupGroupE, kMarkupKindNumber, 0},       // halo_alpha
};

// Pi / 180: an argument of 90 is stored as about 1.5708 radians.
constexpr f32 kMarkupDegrees = 0.017453292f;

// The three slot tables, {word, length, value}, built once.
struct MarkupSlot {
  const char* word;
  u16 length;
  u16 value;
};
struct MarkupSlots {
  MarkupSlot names[kMarkupNameSlots];
  MarkupSlot blends[kMarkupBlendSlots];
  MarkupSlot measures[kMarkupMeasureSlots];
};

// Each word goes to the one slot its slot function gives, and a lookup tries just that slot. Two
// words with the same slot would leave only the later one, so a changed word list needs slot
// functions that still keep its words apart.
MarkupSlots markup_slots_build() {
  MarkupSlots t{};
  for (u32 i = 0; i < kMarkupTagCount; ++i) {
    const u32 n = static_cast<u32>(std::strlen(kMarkupTagNames[i]));
    const u32 s = markup_name_slot(kMarkupNameAssoc, kMarkupTagNames[i], n);
    if (s < kMarkupNameSlots) t.names[s] = MarkupSlot{kMarkupTagNames[i], static_cast<u16>(n), static_cast<u16>(i)};
  }
  for (const MarkupWord& w : kMarkupBlendList) {
    const u32 n = static_cast<u32>(std::strlen(w.word));
    const u32 s = markup_blend_slot(kMarkupBlendAssoc, w.word, n);
    if (s < kMarkupBlendSlots) t.blends[s] = MarkupSlot{w.word, static_cast<u16>(n), w.value};
  }
  for (const MarkupWord& w : kMarkupMeasureList) {
    const u32 n = static_cast<u32>(std::strlen(w.word));
    const u32 s = markup_measure_slot(kMarkupMeasureAssoc, w.word, n);
    if (s < kMarkupMeasureSlots) t.measures[s] = MarkupSlot{w.word, static_cast<u16>(n), w.value};
  }
  return t;
}

const MarkupSlots& markup_slots() {
  // Built on the first lookup; the language makes this initialisation happen once even when
  // several threads arrive together.
  static const MarkupSlots slots = markup_slots_build();
  return slots;
}

i32 markup_slot_match(const MarkupSlot& s, const char* word, u32 length) {
  // An empty slot has a null word. The lengths are compared before the bytes, so memcmp stays
  // within both words.
  if (s.word == nullptr || s.length != length || std::memcmp(s.word, word, length) != 0) return -1;
  return s.value;
}

bool markup_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Tag names are lower-case letters and underscores, so a name in capitals ends at its first letter
// and the tag is not recognised.
bool markup_name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// The output at the cursor, bounded by what was reserved.
struct MarkupWriter {
  u8* cur;
  u8* end;
  bool overflow;
  // Reserved bytes are cleared, so fields that a record kind does not use read as 0. A request
  // that does not fit sets overflow and leaves the cursor; text_markup_compile then discards the
  // whole output.
  u8* take(u32 bytes) {
    if (static_cast<size_t>(end - cur) < bytes) {
      overflow = true;
      return nullptr;
    }
    u8* p = cur;
    std::memset(p, 0, bytes);
    cur += bytes;
    return p;
  }
};

void markup_put_u16(u8* p, u16 v) { std::memcpy(p, &v, sizeof(v)); }
void markup_put_u32(u8* p, u32 v) { std::memcpy(p, &v, sizeof(v)); }
void markup_put_f32(u8* p, f32 v) { std::memcpy(p, &v, sizeof(v)); }

// Long stretches are split because a run's length is stored in 16 bits. An empty stretch writes
// nothing, so callers need not test for it.
void markup_emit_run(MarkupWriter* w, const char* text, const char* from, const char* to) {
  while (from < to) {
    const u32 n = static_cast<u32>(to - from) > kMarkupRunMax ? kMarkupRunMax : static_cast<u32>(to - from);
    u8* r = w->take(8);
    if (r == nullptr) return;
    r[0] = kMarkupRun;
    markup_put_u16(r + 2, static_cast<u16>(n));
    markup_put_u32(r + 4, static_cast<u32>(from - text));
    from += n;
  }
}

// "#digits" an index (kind 1), "0x" and hexadecimal digits the value, else
// the hash of the whole argument.
void markup_name_value(const char* a, u32 n, u16* kind, u32* value) {
  // "#12" gives kind 1 and 12, "0x1F" gives kind 0 and 31. An argument that starts like a number
  // but does not parse as one, such as "#foo", is hashed whole, with its first character.
  if (n >= 2 && a[0] == '#' && text_parse_dec_exact(a + 1, n - 1, value)) {
    *kind = 1;
    return;
  }
  *kind = 0;
  if (n >= 3 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X') && text_parse_hex_exact(a + 2, n - 2, value)) return;
  *value = text_name_hash(a, n);
}

void markup_image_value(const char* a, u32 n, u8* kind, u64* value) {
  // The same rules as markup_name_value with 64-bit values, and with text_pair_key in place of the
  // plain hash.
  if (n >= 2 && a[0] == '#' && text_parse_dec64_exact(a + 1, n - 1, value)) {
    *kind = 1;
    return;
  }
  *kind = 0;
  if (n >= 3 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X') && text_parse_hex64_exact(a + 2, n - 2, value)) return;
  *value = text_pair_key(a, n);
}

// Writes the record of a parsed tag; false when its argument does not
// parse (nothing written then).
bool markup_record(MarkupWriter* w, u8 code, u8 form, const char* a, u32 n) {
  const MarkupTag& tag = kMarkupTags[code];
  // The tag disappears from the text without a record, and its argument is not looked at.
  if (tag.kind == kMarkupKindDropped) return true;
  // The second byte holds a character here and not a form, so code reading it must know the kind
  // of the record first.
  if (tag.kind == kMarkupKindFixed) {
    u8* r = w->take(4);
    if (r != nullptr) {
      r[0] = code;
      r[1] = tag.fixed;
    }
    return true;
  }
  // Close, reset and bare need only the head, which is the short size text_markup_record_size
  // reports for them.
  if (form < kMarkupSet) {
    u8* r = w->take(4);
    if (r != nullptr) {
      r[0] = code;
      r[1] = form;
    }
    return true;
  }
  f32 v[4] = {};
  u32 size = 4;
  u8 head2 = 0;
  u16 word = 0;
  u16 name_kind = 0;
  u32 name = 0;
  u8 image_kind = 0;
  u64 image = 0;
  i32 count = 0;
  switch (tag.kind) {
    case kMarkupKindNumber:
    case kMarkupKindDegrees:
      if (!text_parse_float(a, n, &v[0])) return false;
      if (tag.kind == kMarkupKindDegrees) v[0] *= kMarkupDegrees;
      size = 8;
      break;
    case kMarkupKindPair:
      count = text_parse_float_list(a, n, v, 2);
      if (count < 1) return false;
      // One number serves both axes: "2" is stored as 2, 2.
      if (count == 1) v[1] = v[0];
      size = 12;
      break;
    case kMarkupKindColour:
      count = text_parse_float_list(a, n, v, 3);
      // One number is used for all three channels and gives a grey; two numbers are refused.
      if (count != 1 && count != 3) return false;
      if (count == 1) v[1] = v[2] = v[0];
      size = 16;
      break;
    case kMarkupKindRect:
      if (text_parse_float_list(a, n, v, 4) != 4) return false;
      size = 20;
      break;
    case kMarkupKindFlag:
      if (n != 1 || (a[0] != '0' && a[0] != '1')) return false;
      head2 = static_cast<u8>(a[0] - '0');
      break;
    case kMarkupKindBlendWord: {
      const i32 value = n >= 3 ? text_markup_blend_value(a, n) : -1;
      if (value < 0) return false;
      word = static_cast<u16>(value);
      break;
    }
    case kMarkupKindMeasureWord: {
      const i32 value = text_markup_measure_value(a, n);
      if (value < 0) return false;
      word = static_cast<u16>(value);
      break;
    }
    case kMarkupKindWrapWord: {
      i32 value = -1;
      for (const MarkupWord& m : kMarkupWrapList) {
        // Only words of four characters can match, so a wrap word of another length would need
        // this test changed.
        if (n == 4 && std::memcmp(m.word, a, 4) == 0) value = m.value;
      }
      if (value < 0) return false;
      word = static_cast<u16>(value);
      break;
    }
    case kMarkupKindName:
      markup_name_value(a, n, &name_kind, &name);
      size = 8;
      break;
    case kMarkupKindImage:
      markup_image_value(a, n, &image_kind, &image);
      size = 16;
      break;
    default:
      break;
  }
  u8* r = w->take(size);
  // The tag itself did parse, so it is not reported as text; the overflow flag already makes the
  // compile fail.
  if (r == nullptr) return true;
  r[0] = code;
  r[1] = form;
  switch (tag.kind) {
    case kMarkupKindFlag: r[2] = head2; break;
    case kMarkupKindBlendWord:
    case kMarkupKindMeasureWord:
    case kMarkupKindWrapWord: markup_put_u16(r + 2, word); break;
    case kMarkupKindName:
      markup_put_u16(r + 2, name_kind);
      markup_put_u32(r + 4, name);
      break;
    case kMarkupKindImage:
      // The value's halves are at offsets 8 and 12 and the bytes at 4 stay 0;
      // text_measure_segments reads them from the same places.
      r[2] = image_kind;
      markup_put_u32(r + 8, static_cast<u32>(image));
      markup_put_u32(r + 12, static_cast<u32>(image >> 32));
      break;
    default:
      // The size sets how many numbers are written after the head: 8 bytes hold one, 12 two, 16
      // three and 20 four.
      for (u32 i = 0; 4 + 4 * i < size; ++i) markup_put_f32(r + 4 + 4 * i, v[i]);
      break;
  }
  return true;
}

// Parses the tag at p ("<"). True with *stop after it when it parsed (its
// record written); false with *stop where parsing stopped.
bool markup_tag(MarkupWriter* w, const char* p, const char* end, const char** stop) {
  const char* q = p + 1;
  while (q < end && markup_blank(*q)) ++q;
  u8 form = kMarkupBare;
  bool prefixed = false;
  // A leading "/" closes and a leading "~" resets. The same "/" after the name means division, as
  // in "<size/2>".
  if (q < end && (*q == '/' || *q == '~')) {
    form = *q == '/' ? kMarkupClose : kMarkupReset;
    prefixed = true;
    ++q;
  }
  const char* name = q;
  while (q < end && markup_name_char(*q)) {
    // No name is longer than 13 characters, so a fourteenth ends the attempt and scanning resumes
    // there.
    if (q - name == 13) {
      *stop = q;
      return false;
    }
    ++q;
  }
  const u32 name_length = static_cast<u32>(q - name);
  // A code of -1 covers unknown names and also those too short to be looked up.
  const i32 code = name_length >= 2 ? text_markup_tag_code(name, name_length) : -1;
  if (code < 0) {
    *stop = q;
    return false;
  }
  while (q < end && markup_blank(*q)) ++q;
  if (q >= end) {
    *stop = q;
    return false;
  }
  const char separator = *q;
  const char* arg = nullptr;
  u32 arg_length = 0;
  // Either character completes a tag without an argument, so "<br~" is read like "<br>".
  if (separator == '>' || separator == '~') {
    ++q;
  } else {
    u8 valued = 0;
    switch (separator) {
      case '=': valued = kMarkupSet; break;
      case '+': valued = kMarkupAdd; break;
      case '-': valued = kMarkupSubtract; break;
      case '*': valued = kMarkupMultiply; break;
      case '/': valued = kMarkupDivide; break;
      default: *stop = q; return false;
    }
    ++q;
    while (q < end && markup_blank(*q)) ++q;
    arg = q;
    // The argument reaches to the first ">", so it cannot contain one itself. Without a ">" in the
    // rest of the text nothing is taken as a tag.
    const char* close = static_cast<const char*>(std::memchr(q, '>', static_cast<size_t>(end - q)));
    if (close == nullptr) {
      *stop = q;
      return false;
    }
    const char* arg_end = close;
    while (arg_end > arg && markup_blank(arg_end[-1])) --arg_end;
    arg_length = static_cast<u32>(arg_end - arg);
    q = close + 1;
    // An operator needs a value and a closing or reset tag must not have one: "<br/>" and
    // "</size=3>" both stay text. stop is already behind the ">", so the scan does not look inside
    // them again.
    if (arg_length == 0 || prefixed) {
      *stop = q;
      return false;
    }
    form = valued;
  }
  *stop = q;
  // Checked after stop is set, so a known tag in a form it does not allow is shown as text in
  // full.
  if ((kMarkupTags[code].forms & (1u << form)) == 0) return false;
  return markup_record(w, static_cast<u8>(code), form, arg, arg_length);
}

// The first "<" or ">" at or after p, or end: eight bytes at a time. The
// two differ only in bit 1, so a byte is one of them when (b AND 0xFD) is
// 0x3C.
const char* markup_scan_plain(const char* p, const char* end) {
  constexpr u64 kOnes = 0x0101010101010101ull;
  constexpr u64 kHighs = 0x8080808080808080ull;
  while (end - p >= 8) {
    u64 w;
    std::memcpy(&w, p, 8);
    // Masking bit 1 makes both brackets 0x3C and the XOR turns them into 0, so the search becomes
    // one for a zero byte in x.
    const u64 x = (w & (kOnes * 0xFD)) ^ (kOnes * 0x3C);
    // Non-zero exactly when some byte of x is 0. It does not say which one, so the loop below
    // finds the place byte by byte; that also makes the result independent of byte order.
    if (((x - kOnes) & ~x & kHighs) != 0) break;
    p += 8;
  }
  while (p < end && (static_cast<u8>(*p) & 0xFD) != 0x3C) ++p;
  return p;
}

}  // namespace

// Returns the index into kMarkupTags, or -1. The length limits match those markup_tag applies
// while reading a name.
i32 text_markup_tag_code(const char* name, u32 length) {
  if (length < 2 || length > 13) return -1;
  const u32 s = markup_name_slot(kMarkupNameAssoc, name, length);
  return s < kMarkupNameSlots ? markup_slot_match(markup_slots().names[s], name, length) : -1;
}

i32 text_markup_blend_value(const char* word, u32 length) {
  if (length == 0) return -1;
  const u32 s = markup_blend_slot(kMarkupBlendAssoc, word, length);
  return s < kMarkupBlendSlots ? markup_slot_match(markup_slots().blends[s], word, length) : -1;
}

i32 text_markup_measure_value(const char* word, u32 length) {
  if (length == 0) return -1;
  const u32 s = markup_measure_slot(kMarkupMeasureAssoc, word, length);
  return s < kMarkupMeasureSlots ? markup_slot_match(markup_slots().measures[s], word, length) : -1;
}

// "a:b" puts 31 bits of the hash of "a" above the hash of "b"; without a colon the key is the
// plain hash. Only the first colon splits, so "a:b:c" pairs "a" with "b:c".
u64 text_pair_key(const char* text, u32 length) {
  const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
  if (colon == nullptr) return text_name_hash(text, length);
  const u32 first = static_cast<u32>(colon - text);
  const u64 high = text_name_hash(text, first) & 0x7FFFFFFFu;
  return high << 32 | text_name_hash(colon + 1, length - first - 1);
}

// Returns how many numbers were read, or -1 for an empty item, a bad number or more than
// max_count. "1, 2" gives 2 and "1,,2" gives -1. Numbers read before the failure are already in
// out, so it is not to be used after -1.
i32 text_parse_float_list(const char* text, u32 length, f32* out, u32 max_count) {
  u32 count = 0;
  u32 i = 0;
  while (i < length) {
    u32 j = i;
    while (j < length && text[j] != ',') ++j;
    u32 a = i, b = j;
    while (a < b && markup_blank(text[a])) ++a;
    while (b > a && markup_blank(text[b - 1])) --b;
    if (a == b || count == max_count) return -1;
    if (!text_parse_float(text + a, b - a, &out[count])) return -1;
    ++count;
    if (j == length) break;
    i = j + 1;
    // A trailing "," ends the list; blanks after it too.
    u32 k = i;
    while (k < length && markup_blank(text[k])) ++k;
    // Without this a final comma would count as an empty item; with it "1,2," gives 2.
    if (k == length) break;
  }
  return count == 0 ? -1 : static_cast<i32>(count);
}

// Keeps at most 16 characters and adds a zero, hence the 17 bytes. Only the brackets and braces go
// and the words inside them stay: "<a>{b}" becomes "ab".
u32 text_strip_markup16(const char* text, char out[17]) {
  u32 n = 0;
  for (const char* p = text; *p != '\0' && n < 16; ++p) {
    if (*p == '<' || *p == '>' || *p == '{' || *p == '}') continue;
    out[n++] = *p;
  }
  out[n] = '\0';
  return n;
}

const u8* text_markup_compile(const char* text, u32 length, u32* out_bytes, MemoryArena* arena) {
  *out_bytes = 0;
  if (length == 0 || text == nullptr) return nullptr;
  // The worst case: a run record (8 bytes) needs at least two bytes of
  // text ("<<", or a malformed tag's "<" and the byte that stopped it),
  // but for one lone "<" or one plain byte; a tag record needs at least
  // as many bytes of text as it has bytes ("<image=a>" gives 16 for 9).
  const size_t worst = size_t{4} * length + 16;
  // The worst case is reserved in one piece at the upward cursor, so the writer can append without
  // allocating again; the surplus is returned at the end.
  u8* begin = static_cast<u8*>(mem_up_try(arena, worst, 4));
  if (begin == nullptr) {
    ++g_markup_counts.refused;
    return nullptr;
  }
  MarkupWriter w{begin, begin + worst, false};
  const char* end = text + length;
  const char* run = text;
  const char* p = text;
  while (p < end) {
    const char c = *p;
    // Tested before the tag parser, since "<<" would otherwise start a tag. For "a<<b" the first
    // run covers "a<" and the next begins at "b", so the second "<" is not in any run.
    if ((c == '<' || c == '>') && p + 1 < end && p[1] == c) {
      // "<<" and ">>" give one character.
      markup_emit_run(&w, text, run, p + 1);
      p += 2;
      run = p;
      continue;
    }
    if (c != '<') {
      // A single ">" is ordinary text and stays in the current run. From a plain character the
      // scan jumps to the next bracket.
      p = c == '>' ? p + 1 : markup_scan_plain(p + 1, end);
      continue;
    }
    // The text before the tag is written first, so the records keep the order of the text.
    markup_emit_run(&w, text, run, p);
    const char* stop = p + 1;
    if (markup_tag(&w, p, end, &stop)) {
      run = stop;
    } else {
      // Shown as written: a new run from the "<"; scanning goes on where
      // parsing stopped.
      ++g_markup_counts.shown_as_text;
      // In "a<x>b" the name is too short and parsing stops at ">". The run restarts at "<", so the
      // records are one run for "a" and one for "<x>b".
      run = p;
    }
    // Moves on by at least one character, whatever markup_tag reported.
    p = stop > p ? stop : p + 1;
  }
  markup_emit_run(&w, text, run, end);
  const u32 bytes = static_cast<u32>(w.cur - begin);
  // A text made up only of dropped tags, such as "<left>", writes nothing and also returns null.
  // Callers then get 0 bytes, as for an empty text, and refused is counted only for an overflow.
  if (w.overflow || bytes == 0) {
    if (w.overflow) ++g_markup_counts.refused;
    mem_up_restore(arena, begin);
    return nullptr;
  }
  // Moves the cursor to just after the last record, so the next allocation can use the rest of the
  // reservation.
  mem_up_restore(arena, begin + bytes);
  ++g_markup_counts.compiled;
  *out_bytes = bytes;
  return begin;
}
