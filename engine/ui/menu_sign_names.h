#pragma once
// The menu signs' model keys and bone lists, shared by the sign system and
// the content tool that writes the sign models. Each kind's key names a
// model link (type 44); the links point at our models (kinds 1 and 2
// share one). Bone list position 0 is the attachment bone.
#include <cstdint>

namespace signnames {

constexpr uint32_t kFamily = 0x51C40000u;  // the models' key space (the links keep the kinds' keys)
constexpr uint64_t kKindKey[4] = {0x3DC075C335C54A4Aull, 0x05F6565635C54A4Aull, 0x05F6565635C54A4Aull,
                                  0x08A80C6C35C54A4Aull};
// The models' names ("SGN0", "SGN1", "SGN3") and the model of each kind.
constexpr uint32_t kModelName[3] = {0x53474E30u, 0x53474E31u, 0x53474E33u};
constexpr uint32_t kModelOfKind[4] = {0, 1, 1, 2};
constexpr uint32_t kBoneCount[4] = {7, 3, 3, 7};
// Kind 0's flap pairs are (4, 1), (5, 2) and (6, 3), outermost last; kinds
// 1 and 2 fold two flaps; kind 3 slides its upper part (1) and lower part
// (2), and its panel spans from the low edge bone (3), carried by the
// lower part, to the top edge bone (5), carried by the upper part.
constexpr const char* kBoneNames[4][7] = {
    {"sign_attach", "flap_r1", "flap_r2", "flap_r3", "flap_l1", "flap_l2", "flap_l3"},
    {"sign_attach", "flap_a", "flap_b", "", "", "", ""},
    {"sign_attach", "flap_a", "flap_b", "", "", "", ""},
    {"sign_attach", "slide_top", "slide_low", "edge_low", "hinge_low", "edge_top", "hinge_top"},
};

// The zap's sprite: the texture name key ("ZAPSPRIT") the LED maps' tool
// binds the zap glow under (a slot from the free list at every link).
constexpr uint64_t kZapSpriteKey = 0x5A41505350524954ull;

}  // namespace signnames
