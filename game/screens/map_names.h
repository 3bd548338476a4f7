#pragma once
// The challenge map's models by key: the reward model, the dot model (the
// start and the junctions) and the eleven level icons (levels 0-9, the
// special challenges last). The map finds each through its link (type 44)
// keyed {link low word, name}; the content tool writes the links and the
// models, so both read this one table. A model's name is also the key
// space of its node items ({node hash, name}).
#include <cstdint>

namespace mapnames {

// The models' key space ("CMAP").
constexpr uint32_t kFamily = 0x434D4150u;
constexpr uint32_t kRewardName = 0x2F51C0A1u;
constexpr uint32_t kDotName = 0x2F51C0A2u;
constexpr uint32_t kRewardLinkLow = 0x6D617052u;  // "mapR"
constexpr uint32_t kDotLinkLow = 0x6D617044u;     // "mapD"
constexpr uint32_t kIcons = 11;
// Icon i: name 0x2F51C0B0 + i, link low word "map0" .. "map9", "mapS".
constexpr uint32_t icon_name(uint32_t i) { return 0x2F51C0B0u + i; }
constexpr uint32_t icon_link_low(uint32_t i) { return i < 10 ? 0x6D617030u + i : 0x6D617053u; }
// The reward model's moving node.
constexpr uint32_t kRewardNodeHash = 0xCEEFB7ECu;

constexpr uint64_t link_key(uint32_t low, uint32_t name) { return uint64_t{name} << 32 | low; }
constexpr uint64_t model_key(uint32_t name) { return uint64_t{name} << 32 | kFamily; }

}  // namespace mapnames
