#pragma once
// The in-world HUD's models by key: the three housings (the health and
// rewind meters' and one score half that both halves share), the rewind
// meter's bar item and the two meter icons. The HUD finds each through its
// link (type 44); the content tool writes the links and the models, so
// both read this one table. A link's high word is its model's name, which
// is also the key space of the model's bone items ({bone hash, name}).
#include <cstdint>

namespace hudnames {

// The models' key space and names ("HMT0", "HMT1", "HSC0", "HBAR", "HIC0",
// "HIC1").
constexpr uint32_t kFamily = 0x4855440Au;
constexpr uint32_t kLinkLow = 0x4C4E4B48u;
constexpr uint32_t kHealthHousing = 0x484D5430u;
constexpr uint32_t kRewindHousing = 0x484D5431u;
constexpr uint32_t kScoreHalf = 0x48534330u;
constexpr uint32_t kBarItem = 0x48424152u;
constexpr uint32_t kHealthIcon = 0x48494330u;
constexpr uint32_t kRewindIcon = 0x48494331u;
constexpr uint32_t kModels[6] = {kHealthHousing, kRewindHousing, kScoreHalf, kBarItem, kHealthIcon, kRewindIcon};

constexpr uint64_t model_key(uint32_t name) { return uint64_t{name} << 32 | kFamily; }
constexpr uint64_t link_key(uint32_t name) { return uint64_t{name} << 32 | kLinkLow; }

// The bones the HUD reads in every housing: the slider, then the panel's
// first and second corner.
constexpr uint32_t kBoneHashes[3] = {0xDE505638u, 0x7FD9B6EEu, 0x578FCA90u};

}  // namespace hudnames
