#pragma once
// The node hierarchy of one key space, as the link reads it: the table of
// type 5 (key 0x0A8465D2 in that space) whose data is a named block of u16
// head words (the base count, each skeleton's node range, the parents),
// the node words from the next 4-byte boundary, and from the 16-byte
// boundary after the node and skeleton-name words one translation pose per
// node. With node hashes, the items of `node_type` name the nodes: key
// {hash, space}, auxiliary value the node's index.
#include <array>
#include <vector>

#include "tests/engine/assets/datatypes_fixture.h"

namespace playtest {

struct NodeHierarchy {
  u32 high;                              // the key space
  std::vector<u16> head;                 // base count g, g + 1 range words, then the parents
  std::vector<u32> node_words;           // may be shorter than the node count (zeros)
  std::vector<std::array<f32, 3>> at;    // each node's translation
};

constexpr u32 kHierarchyNamed = 0x48494531;
constexpr u32 kHierarchyKeyLow = 0x0A8465D2;

inline void add_node_hierarchy(dttest::Level& level, const NodeHierarchy& h) {
  dttest::Rec block;
  for (u32 i = 0; i < h.head.size(); ++i) block.u16(2 * i, h.head[i]);
  const u32 g = h.head[0];
  const u32 nodes = h.head[g + 1];
  const u32 words_at = (2 * static_cast<u32>(h.head.size()) + 3) & ~3u;
  for (u32 i = 0; i < h.node_words.size(); ++i) block.u32(words_at + 4 * i, h.node_words[i]);
  const u32 poses_at = (words_at + 4 * nodes + 4 * (g - 1) + 15) & ~15u;
  for (u32 n = 0; n < h.at.size(); ++n) {
    const f32 m[12] = {1, 0, 0, h.at[n][0], 0, 1, 0, h.at[n][1], 0, 0, 1, h.at[n][2]};
    for (u32 k = 0; k < 12; ++k) block.f32(poses_at + 48 * n + 4 * k, m[k]);
  }
  const u32 named = level.c.database().add_named(kHierarchyNamed, block, 16);
  adbw::Table names;
  names.type_hash = dttest::type_hash(5);
  names.keys = {asset_key(kHierarchyKeyLow, h.high)};
  names.columns.push_back(level.c.column(level.file(), {dttest::Rec(4)}, true, 4));
  names.named_index = {static_cast<u16>(named)};
  level.c.database().add_table(names);
}

// Items of `type_hash` keyed {hash, space} whose auxiliary values are node
// indices.
inline void add_node_items(dttest::Level& level, u32 type_hash, const std::vector<u64>& keys,
                           const std::vector<u16>& aux) {
  adbw::Table nodes;
  nodes.type_hash = type_hash;
  nodes.keys = keys;
  nodes.aux = aux;
  nodes.columns.push_back(
      level.c.column(level.file(), std::vector<adbw::Bytes>(keys.size(), dttest::Rec(4)), true, 4));
  level.c.database().add_table(nodes);
}

}  // namespace playtest
