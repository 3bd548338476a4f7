#pragma once
// Reading a content description's item words as the database writer lays
// them out: each word's kind, text and offset in the item.
#include <sstream>
#include <string>

#include "engine/core/types.h"

// A non-negative number in C notation (decimal, 0x hex, 0 octal), whole.
bool desc_number(const std::string& s, u64* out);

// One word of an item: "kind:value" at its offset; `number` tells whether
// the value read as a number (then in `v`).
struct DescWord {
  std::string kind;
  std::string value;
  u32 at;
  bool number;
  u64 v;
};

// Calls visit(const std::string& line) for each line of a description in
// order, a line that ends in a backslash joined (without it) to the next.
template <typename Visit>
void desc_for_each_line(const std::string& description, Visit visit) {
  std::istringstream lines(description);
  std::string line, pending;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    const std::string joined = pending + line;
    pending.clear();
    visit(joined);
  }
}

// The byte width a word of this kind takes in the item, or -1 for a kind
// that ends the layout (a "zero:N" word takes N bytes; "mark" takes none).
i64 desc_word_width(const DescWord& w);

// Calls visit(const DescWord&) for each word of the item in order, in the
// writer's widths; words without a colon (key=value options) are skipped and
// a word of another kind ends the walk.
template <typename Visit>
void desc_layout_walk(std::istringstream& words, Visit visit) {
  DescWord d{};
  std::string w;
  while (words >> w) {
    const size_t colon = w.find(':');
    if (colon == std::string::npos) continue;
    d.kind = w.substr(0, colon);
    d.value = w.substr(colon + 1);
    d.v = 0;
    d.number = desc_number(d.value, &d.v);
    const i64 width = desc_word_width(d);
    if (width < 0) return;
    visit(static_cast<const DescWord&>(d));
    d.at += static_cast<u32>(width);
  }
}
