/*
 * Packs curve blocks and successive byte images into growing byte vectors. For curves, each block
 * gets a bit-packed header, one count word per channel, padding, then its floats. For deltas, each
 * frame is compared with the one before, changed positions are grouped by XOR value, and the
 * records are chained through their lengths. write_xor_delta only sets a header and zero entries
 * in front of that chain.
 */
#include "tools/anim/anim_writer.h"

#include <cstring>
#include <map>

namespace zvtool {
namespace {

void anim_put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void anim_putf(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> write_curve_clip(const std::vector<CurveBlockDesc>& blocks) {
  std::vector<uint8_t> out(10, 0);
  anim_put16(out, static_cast<uint16_t>(blocks.size()));
  anim_put16(out, 0);
  for (const CurveBlockDesc& b : blocks) {
    const uint32_t n = static_cast<uint32_t>(b.channels.size());
    // The count is stored less one, so 7 bits hold 1 to 128 channels. Two channels of type 1 with
    // both modes 0 give 1 | 1 << 13 = 0x2001.
    anim_put16(out, static_cast<uint16_t>(((n - 1) & 0x7Fu) | (b.mode_after & 7u) << 7 | (b.mode_before & 7u) << 10 |
                                          (b.key_type & 7u) << 13));
    for (const CurveChannel& c : b.channels) {
      if (b.key_type == 0) {
        anim_put16(out, static_cast<uint16_t>(c.values.size() - 1));
      } else {
        // Also less one: 3 components and 5 keys give 2 | 4 << 4 = 0x42.
        anim_put16(out, static_cast<uint16_t>(((c.components - 1) & 15u) | (c.keys.size() - 1) << 4));
      }
    }
    while (out.size() % 4 != 0) out.push_back(0);
    for (const CurveChannel& c : b.channels) {
      if (b.key_type == 0) {
        for (float v : c.values) anim_putf(out, v);
        continue;
      }
      for (const CurveKey& k : c.keys) {
        anim_putf(out, k.time);
        for (float f : k.floats) anim_putf(out, f);
      }
    }
  }
  return out;
}

std::vector<uint8_t> write_xor_delta_records(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out;
  uint32_t prev_len = 0;
  auto record = [&](uint8_t v, const std::vector<uint32_t>& pos) {
    // Split into records whose start fits 16 bits and whose steps stay
    // under the length byte.
    size_t i = 0;
    while (i < pos.size()) {
      std::vector<uint8_t> steps;
      const uint32_t start = pos[i];
      uint32_t at = start;
      size_t j = i + 1;
      for (; j < pos.size(); ++j) {
        uint32_t gap = pos[j] - at;
        std::vector<uint8_t> more;
        while (gap >= 0x80) {
          // A skip byte moves (k + 1) * 128 positions, and a final byte below 0x80 lands on the
          // change. A gap of 300 becomes 0x81 (256) and 44; a gap of 128 becomes 0x80 and 0.
          uint32_t k = (gap - 128) / 128;
          if (k > 0x7F) k = 0x7F;
          more.push_back(static_cast<uint8_t>(0x80u | k));
          gap -= k * 128 + 128;
        }
        more.push_back(static_cast<uint8_t>(gap));
        if (steps.size() + more.size() + 1 > 255) break;
        steps.insert(steps.end(), more.begin(), more.end());
        at = pos[j];
      }
      const uint32_t len = static_cast<uint32_t>(steps.size()) + 1;
      // Lengths are XORed with the previous one: records of 3 and 5 store 3, then 6, and the end
      // marker stores 5. No record has length 0, so 0 can end the frame.
      out.push_back(static_cast<uint8_t>(prev_len ^ len));
      out.push_back(v);
      out.push_back(static_cast<uint8_t>(start >> 8));
      out.push_back(static_cast<uint8_t>(start));
      out.insert(out.end(), steps.begin(), steps.end());
      prev_len = len;
      // The position that did not fit starts the next record.
      i = j;
    }
  };
  for (size_t f = 1; f < frames.size(); ++f) {
    // The map fixes the record order, and rising p keeps the unsigned gaps from wrapping.
    std::map<uint8_t, std::vector<uint32_t>> by_value;
    for (uint32_t p = 0; p < frames[f].size(); ++p) {
      const uint8_t d = static_cast<uint8_t>(frames[f][p] ^ frames[f - 1][p]);
      if (d != 0) by_value[d].push_back(p);
    }
    for (const auto& [v, pos] : by_value) record(v, pos);
    out.push_back(static_cast<uint8_t>(prev_len ^ 0u));  // end of frame
    prev_len = 0;
  }
  return out;
}

std::vector<uint8_t> write_xor_delta(const std::vector<std::vector<uint8_t>>& frames, uint16_t entries) {
  // The header and the zero entries, then the records.
  std::vector<uint8_t> out(12 + 2 * size_t{entries}, 0);
  out[2] = static_cast<uint8_t>(entries);
  out[3] = static_cast<uint8_t>(entries >> 8);
  const std::vector<uint8_t> records = write_xor_delta_records(frames);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

}  // namespace zvtool
