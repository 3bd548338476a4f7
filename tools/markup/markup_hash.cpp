// zv-markup-hash: finds the association tables of the mark-up compiler's
// three perfect hashes (engine/text/markup_words.h) and prints them as the
// C++ arrays engine/text/markup_hash.cpp holds. A fixed seed makes the
// output the same on every run.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/text/markup_words.h"

namespace {

// The word pointer is borrowed, not copied; n is the length without the terminator.
struct HashWord {
  const char* s;
  u32 n;
};

// Collisions plus slots past the table of one assignment.
template <class SlotFn>
u32 markup_hash_cost(const std::vector<HashWord>& words, u32 slots, SlotFn slot) {
  // There are 256 counters, so slots must not exceed 256.
  std::vector<u32> used(256, 0);
  u32 cost = 0;
  for (const HashWord& w : words) {
    const u32 s = slot(w);
    if (s >= slots) {
      // A slot past the end costs more the further out it lies: with 40 slots, slot 42 costs 1 +
      // 42 - 40 = 3. This gives the search a slope towards the valid range.
      cost += 1 + s - slots;
      continue;
    }
    // The first word in a slot is free, the second adds 1, the third 2, so three words sharing a
    // slot cost 3. A total of 0 means every word has its own slot inside the table.
    cost += used[s]++;
  }
  return cost;
}

// Hill-climbing over the entries the words read: change one entry at a
// time, keep changes that do not raise the cost.
template <class SlotFn>
bool markup_hash_search(std::vector<u8>& table, const std::vector<u32>& entries, const std::vector<HashWord>& words,
                        u32 slots, u32 max_value, SlotFn slot, std::mt19937& rng) {
  for (u32 restart = 0; restart < 200; ++restart) {
    // A restart redraws only the listed entries, which gets the search out of a dead end. All
    // others keep the caller's 0.
    for (u32 e : entries) table[e] = static_cast<u8>(rng() % (max_value + 1));
    u32 cost = markup_hash_cost(words, slots, [&](const HashWord& w) { return slot(table.data(), w); });
    for (u32 step = 0; step < 200000 && cost != 0; ++step) {
      const u32 e = entries[rng() % entries.size()];
      const u8 old = table[e];
      table[e] = static_cast<u8>(rng() % (max_value + 1));
      const u32 c = markup_hash_cost(words, slots, [&](const HashWord& w) { return slot(table.data(), w); });
      // Equal cost is accepted too, so the search can drift across a plateau instead of stopping
      // there.
      if (c <= cost) {
        cost = c;
      } else {
        table[e] = old;
      }
    }
    if (cost == 0) return true;
  }
  return false;
}

void markup_hash_print(const char* name, const std::vector<u8>& table, u32 size) {
  std::printf("const u8 %s[%u] = {", name, size);
  for (u32 i = 0; i < size; ++i) {
    std::printf("%s%u%s", i % 32 == 0 ? "\n    " : " ", table[i], i + 1 < size ? "," : "");
  }
  std::printf("};\n");
}

}  // namespace

int main() {
  // The three searches draw from this one generator in turn, so changing an earlier word list or
  // the order of the searches can change the later tables as well.
  std::mt19937 rng(0x5EED);
  std::vector<HashWord> names;
  std::vector<u32> name_entries;
  // Keeps each index once; a duplicate would be picked for change more often than the others.
  auto add_entry = [](std::vector<u32>& v, u32 e) {
    for (u32 x : v) {
      if (x == e) return;
    }
    v.push_back(e);
  };
  for (const char* s : kMarkupTagNames) {
    const u32 n = static_cast<u32>(std::strlen(s));
    names.push_back({s, n});
    // The second character's index is shifted by one, so 'b' (98) uses entry 99 and byte 255 uses
    // entry 256; hence the table of 257. The indices listed here must cover what markup_name_slot
    // reads, since an unlisted entry is not searched. Names must not be empty, because the last
    // character is read at n - 1.
    add_entry(name_entries, static_cast<u8>(s[1]) + 1u);
    add_entry(name_entries, static_cast<u8>(s[n - 1]));
    // Only names of seven or more characters have a seventh one to read.
    if (n > 6) add_entry(name_entries, static_cast<u8>(s[6]));
  }
  std::vector<u8> a(257, 0);
  if (!markup_hash_search(a, name_entries, names, kMarkupNameSlots, 40,
                          [](const u8* t, const HashWord& w) { return markup_name_slot(t, w.s, w.n); }, rng)) {
    std::fprintf(stderr, "zv-markup-hash: no table for the tag names\n");
    return 1;
  }
  std::vector<HashWord> blends;
  std::vector<u32> blend_entries;
  for (const MarkupWord& w : kMarkupBlendList) {
    blends.push_back({w.word, static_cast<u32>(std::strlen(w.word))});
    add_entry(blend_entries, static_cast<u8>(w.word[0]));
  }
  std::vector<u8> b(256, 0);
  if (!markup_hash_search(b, blend_entries, blends, kMarkupBlendSlots, 12,
                          [](const u8* t, const HashWord& w) { return markup_blend_slot(t, w.s, w.n); }, rng)) {
    std::fprintf(stderr, "zv-markup-hash: no table for the blend words\n");
    return 1;
  }
  std::vector<HashWord> measures;
  std::vector<u32> measure_entries;
  for (const MarkupWord& w : kMarkupMeasureList) {
    const u32 n = static_cast<u32>(std::strlen(w.word));
    measures.push_back({w.word, n});
    // Measure words are told apart by their last character, blend words by their first, so only
    // those entries are searched.
    add_entry(measure_entries, static_cast<u8>(w.word[n - 1]));
  }
  std::vector<u8> m(256, 0);
  if (!markup_hash_search(m, measure_entries, measures, kMarkupMeasureSlots, 10,
                          [](const u8* t, const HashWord& w) { return markup_measure_slot(t, w.s, w.n); }, rng)) {
    std::fprintf(stderr, "zv-markup-hash: no table for the measure words\n");
    return 1;
  }
  // Printing starts only after all three searches have succeeded, so a failure leaves standard
  // output empty.
  std::printf("// Written by zv-markup-hash (tools/markup).\n");
  markup_hash_print("kMarkupNameAssoc", a, 257);
  markup_hash_print("kMarkupBlendAssoc", b, 256);
  markup_hash_print("kMarkupMeasureAssoc", m, 256);
  return 0;
}
