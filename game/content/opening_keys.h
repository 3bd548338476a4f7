#pragma once
// The keys the opening credits find their content by, which the content
// tool writes: the rig {902122058, 836295478} (a model link; its key
// space's high word carries the rig's shape link), the path groups' flying
// object (a model link) and the third act's camera track {0xcc24faa8,
// 0x6aa725c1}.
#include <cstdint>

constexpr uint32_t kOpeningRigSpace = 836295478u;
constexpr uint64_t kOpeningRigKey = uint64_t{kOpeningRigSpace} << 32 | 902122058u;
constexpr uint64_t kOpeningObjectKey = 0x4F504F424A454354ull;  // "OPOBJECT"
constexpr uint64_t kOpeningTrackKey = 0x6aa725c1cc24faa8ull;
