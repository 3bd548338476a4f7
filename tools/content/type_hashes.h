// The content description's table hashes of the item types the content
// tools write, one place for all of them.
#pragma once

#include <cstdint>

namespace content {

inline constexpr uint32_t kHashModelLink = 0x3AB97C35u;  // type 44
inline constexpr uint32_t kHashEffect = 0x736B0B34u;     // type 24
inline constexpr uint32_t kHashTrack = 0x073E8A48u;      // type 51
inline constexpr uint32_t kHashWords = 0x3DD73DBBu;      // type 52

}  // namespace content
