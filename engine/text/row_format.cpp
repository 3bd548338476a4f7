/*
 * Formats a row's text with typed arguments into a caller's buffer, treating the text as data that
 * may not fit its declared signature. The signature has one letter per argument, and both the
 * arguments and the conversions found in the text must agree with it before any conversion reaches
 * snprintf. A text that disagrees is copied out as written and its row is marked once in
 * g_text_format_counts. One scanner, row_format_next, serves both the check and the formatting, so
 * the two passes split a text the same way.
 */
#include "engine/text/row_format.h"

#include <cstdio>
#include <cstring>

TextFormatCounts g_text_format_counts = {};

namespace {

// One conversion of a row text: where it starts and ends, and its class.
struct RowFormatConversion {
  const char* begin;
  const char* end;  // past the conversion letter
  char kind;        // 'i', 'f', 's', '%' (a percent sign), 0 (refused)
};

// Expects p at a percent sign. It reads flags, width, precision and letter in that order, and a
// refusal leaves kind 0 with end just past the percent sign.
RowFormatConversion row_format_next(const char* p) {
  RowFormatConversion conv{p, p + 1, 0};
  const char* q = p + 1;
  if (*q == '%') {
    conv.end = q + 1;
    conv.kind = '%';
    return conv;
  }
  while (*q == '-' || *q == '+' || *q == ' ' || *q == '#' || *q == '0') ++q;
  for (u32 n = 0; *q >= '0' && *q <= '9'; ++q) {
    // A fourth digit refuses the conversion, so width and precision stay at 999 or less.
    if (++n > 3) return conv;
  }
  if (*q == '.') {
    ++q;
    for (u32 n = 0; *q >= '0' && *q <= '9'; ++q) {
      if (++n > 3) return conv;
    }
  }
  switch (*q) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
      conv.kind = 'i';
      break;
    case 'f':
    case 'g':
      conv.kind = 'f';
      break;
    case 's':
      conv.kind = 's';
      break;
    default:
      // A text that ends inside a conversion lands here too, since its terminator matches no case.
      return conv;  // "%n", "*", a length modifier, anything else
  }
  conv.end = q + 1;
  return conv;
}

void row_format_refuse(u16 row) {
  if (row >= kTextFormatRows) return;
  // One bit per row keeps refused_rows a count of distinct rows, however often a row fails. Row 10
  // is bit 2 of byte 1.
  u8& bits = g_text_format_counts.refused[row / 8];
  const u8 bit = static_cast<u8>(1u << (row % 8));
  if ((bits & bit) != 0) return;
  bits = static_cast<u8>(bits | bit);
  ++g_text_format_counts.refused_rows;
}

// Appends up to `length` bytes; false when they did not all fit.
bool row_format_put(char* out, u32 capacity, u32* at, const char* text, size_t length) {
  // Needs capacity of at least 1 and *at no greater than capacity - 1. One byte is held back for
  // the terminator: capacity 8 with 5 bytes written leaves room for 2.
  const u32 room = capacity - 1 - *at;
  const u32 n = length < room ? static_cast<u32>(length) : room;
  std::memcpy(out + *at, text, n);
  *at += n;
  out[*at] = '\0';
  return n == length;
}

}  // namespace

void text_format_row_refused(TextRowId row) { row_format_refuse(row.row); }

// Walks text and signature together: "%d of %s" matches "is" but not "si" or "i". A doubled
// percent sign uses up no letter.
bool text_row_matches(const char* text, const char* signature) {
  if (text == nullptr || signature == nullptr) return false;
  const char* want = signature;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    const RowFormatConversion conv = row_format_next(p);
    if (conv.kind == 0) return false;
    if (conv.kind != '%') {
      // At the signature's end *want is the terminator, which equals no kind, so a surplus
      // conversion fails here.
      if (*want != conv.kind) return false;
      ++want;
    }
    p = conv.end - 1;
  }
  // Letters left over mean the text has fewer conversions than the row declares.
  return *want == '\0';
}

// Returns the bytes written without the terminator, or -1 when the result was cut or capacity is
// 0. A cut result still leaves the terminated part that fitted in out.
i32 text_format_row(char* out, u32 capacity, TextRowId row, const char* text, const TextRowArg* args, u32 arg_count) {
  if (capacity == 0) return -1;
  out[0] = '\0';
  if (text == nullptr) return 0;
  // The count is compared first, so the loop below never indexes past the signature or into a null
  // one. A null signature then fails in text_row_matches.
  bool args_match = std::strlen(row.signature != nullptr ? row.signature : "") == arg_count;
  for (u32 i = 0; args_match && i < arg_count; ++i) args_match = args[i].kind == row.signature[i];
  u32 at = 0;
  if (!args_match || !text_row_matches(text, row.signature)) {
    row_format_refuse(row.row);
    if (row_format_put(out, capacity, &at, text, std::strlen(text))) return static_cast<i32>(at);
    ++g_text_format_counts.cut;
    return -1;
  }
  bool whole = true;
  u32 next = 0;
  const char* literal = text;
  for (const char* p = text; *p != '\0' && whole; ++p) {
    if (*p != '%') continue;
    const RowFormatConversion conv = row_format_next(p);
    // Flushes the plain text since the last conversion; literal then moves past this one.
    whole = row_format_put(out, capacity, &at, literal, static_cast<size_t>(p - literal));
    literal = conv.end;
    p = conv.end - 1;
    if (!whole) break;
    if (conv.kind == '%') {
      whole = row_format_put(out, capacity, &at, "%", 1);
      continue;
    }
    // The conversion alone, with a 64-bit length for integers: checked
    // above, so it holds flags, at most three digits each and a letter.
    char conversion[16];
    const size_t head = static_cast<size_t>(conv.end - conv.begin - 1);
    std::memcpy(conversion, conv.begin, head);
    size_t c = head;
    if (conv.kind == 'i') {
      conversion[c++] = 'l';
      conversion[c++] = 'l';
    }
    conversion[c++] = conv.end[-1];
    conversion[c] = '\0';
    char piece[512];
    // Stays within args because the checks above made the conversions, the signature and arg_count
    // agree.
    const TextRowArg& a = args[next++];
    const char* s = a.s != nullptr ? a.s : "";
    int n = 0;
    switch (conv.kind) {
      case 'i':
        if (conv.end[-1] == 'u' || conv.end[-1] == 'x') {
          n = std::snprintf(piece, sizeof(piece), conversion, static_cast<unsigned long long>(a.i));
        } else {
          n = std::snprintf(piece, sizeof(piece), conversion, static_cast<long long>(a.i));
        }
        break;
      case 'f':
        n = std::snprintf(piece, sizeof(piece), conversion, a.f);
        break;
      default: {
        // Strings go in whole; their width and precision are applied here
        // only by printf when they fit the piece.
        const size_t len = std::strlen(s);
        if (len + 8 >= sizeof(piece)) {
          whole = row_format_put(out, capacity, &at, s, len);
          continue;
        }
        n = std::snprintf(piece, sizeof(piece), conversion, s);
        break;
      }
    }
    if (n < 0) n = 0;
    // snprintf returns the length it wanted, not what it stored. For "%600d" n is 600, so the 511
    // characters held are appended and the row counts as cut.
    const size_t got = static_cast<size_t>(n) < sizeof(piece) ? static_cast<size_t>(n) : sizeof(piece) - 1;
    whole = row_format_put(out, capacity, &at, piece, got) && static_cast<size_t>(n) < sizeof(piece);
  }
  // The text after the last conversion, or the whole text when it has none.
  if (whole) whole = row_format_put(out, capacity, &at, literal, std::strlen(literal));
  if (whole) return static_cast<i32>(at);
  ++g_text_format_counts.cut;
  return -1;
}
