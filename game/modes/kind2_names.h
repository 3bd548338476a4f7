#pragma once
// Level mode 2's set piece by name: the keys of its models and clip
// binding, the bone and node names its arm kinds are bound by, and the
// attachment families. The game binds by these and the content tool writes
// them, so both read this one table. Names hash as the skeletons' do
// (h x 33 + c over signed bytes); keys are {name, type} as name | type << 32.
#include <cstdint>

namespace kind2names {

constexpr uint32_t hash(const char* text) {
  uint32_t h = 0;
  for (; *text != 0; ++text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
  return h;
}
// The hash continued over more text ("%i" digits after a family name).
constexpr uint32_t hash_on(uint32_t h, const char* text) {
  for (; *text != 0; ++text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
  return h;
}
constexpr uint64_t key(uint32_t name, uint32_t type) { return uint64_t{name} | uint64_t{type} << 32; }

constexpr uint32_t kFamily = 0x35C54A4Au;
constexpr uint32_t kArmType = 0x3ED04081u;
constexpr uint64_t kBody = key(kFamily, 0x3ED04081u);
constexpr uint64_t kFigure = key(kFamily, 0x32C75ED1u);
constexpr uint64_t kFigureClips = key(0x71070409u, 0x32C75ED1u);  // type 19
constexpr uint64_t kExtra = key(kFamily, 0x68ED9842u);
constexpr uint64_t kArmKind[2] = {key(kFamily, 0x4595754Au), key(kFamily, 0x1E0FE6C8u)};
constexpr uint64_t kArrival = key(kFamily, 0x1AA83DC5u);
// An arm model of the arm table's row.
constexpr uint64_t arm_model(uint32_t row_hash) { return key(kArmType, row_hash); }

// The body's nodes: its reference point and the six seats.
constexpr uint32_t kBodyReference = 0xA7439D3Du;
constexpr float kReferenceHeight = 1.5f;  // the reference node above the body's centre (body x)
constexpr uint32_t kFirstSeat = 0x842A1AE4u;
constexpr uint32_t kSeats = 6;
// The body's hull: its half extents in its own frame, shared by the body's
// model and its collision solid; y runs across the lanes and is the half
// width the shots test against.
constexpr float kBodyHalf[3] = {1.5f, 2.738f, 1.5f};

// The arm kinds' bones in the bone table's order A-G: the chain A-D, the
// grips E and F, the rotor G.
constexpr uint32_t kBones = 7;
constexpr const char* kBoneText[kBones] = {"arm_a", "arm_b", "arm_c", "arm_d", "grip_e", "grip_f", "rotor_g"};
constexpr uint32_t kBoneName[kBones] = {hash("arm_a"),  hash("arm_b"),  hash("arm_c"),  hash("arm_d"),
                                        hash("grip_e"), hash("grip_f"), hash("rotor_g")};
// The node whose rest place gives the chain's reference length.
constexpr uint32_t kReferenceNode = 0x09D3EA57u;
// The attachment families: nodes "glow1", "glow2", ... and "spark1", ...
constexpr uint32_t kFamilies = 2;
constexpr const char* kFamilyText[kFamilies] = {"glow", "spark"};

// The arm table's model hashes (type kArmType) and kinds, by row.
constexpr uint32_t kArms = 8;
constexpr uint32_t kArmModel[kArms] = {0x329EAB7Eu, 0x86E2E2F1u, 0x7B088E00u, 0xDC8915B3u,
                                       0x221931EBu, 0x65AE36FEu, 0x946D81F3u, 0xF6967375u};
constexpr uint8_t kArmKindOf[kArms] = {0, 0, 0, 0, 0, 0, 1, 1};
// The kinds' segment lengths L0-L3 (body units): the throwing kind reaches
// about nine units, the sweeping kind about thirteen (past the ship's plane
// from the body's depth at scale 2).
constexpr float kKindLength[2][4] = {{1.0f, 3.5f, 3.5f, 1.5f}, {1.0f, 4.5f, 4.5f, 3.0f}};

// The figures' clip slots.
constexpr uint32_t kIdleSlot = hash("idle");
constexpr uint32_t kLaunchSlot = hash("launch");

}  // namespace kind2names
