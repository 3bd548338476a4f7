#pragma once
// The public tool's crunch files and the DXT blocks it makes of them.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace crntest {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "crunch" / name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The good files (every format but DXN_YX, which has no FourCC of its own).
inline const char* const kGood[] = {
    "solid4_dxt1",         "solid4_dxt5_mips",  "grad64_dxt1_mips",       "grad64_dxt5_mips",
    "grad64_dxt5a_mips",   "grad64_dxn_mips",   "grad64_dxt5xgxr_mips",   "noise256_dxt1",
    "noise256_dxt1_q255",  "noise256_dxt5_mips", "noise256_dxt5a",        "noise256_dxn",
    "cube32_dxt1_mips",    "cube32_dxt5",       "npot100x60_dxt1_mips",   "npot100x60_dxt5",
};

inline const char* const kBad[] = {
    "bad_grad64_dxt5_mips_truncated_half",
    "bad_grad64_dxt5_mips_header_size",
    "bad_grad64_dxt5_mips_table_byte",
    "grad64_3dc_mips",
};

struct Case {
  Bytes crn;
  Bytes blocks;  // the tool's DXT data, without its DDS header
};

inline Case load(const std::string& name) {
  Case c{read_file(name + ".crn"), read_file(name + ".dds")};
  if (c.blocks.size() >= 128) c.blocks.erase(c.blocks.begin(), c.blocks.begin() + 128);
  return c;
}

}  // namespace crntest
