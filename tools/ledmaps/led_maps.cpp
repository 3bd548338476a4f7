#include "tools/ledmaps/led_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ui/menu_sign_names.h"
#include "tools/common/files.h"
#include "tools/database/adb_records.h"
#include "tools/ledmaps/key_images.h"
#include "tools/dds/dds_writer.h"

namespace ledmaps {

static_assert(kZapName == signnames::kZapSpriteKey, "the zap glow is named by the sign system's key");

namespace {

uint8_t maps_byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// x^32 by squaring: the same bits on every machine (no library power).
double maps_pow32(double x) {
  for (int i = 0; i < 5; ++i) x *= x;
  return x;
}

double maps_smooth(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

struct MapsColour {
  double r, g, b;
};

// The environment seen in a direction (x, y up, z towards the viewer).
MapsColour maps_environment(double x, double y, double z) {
  const MapsColour floor{0.08, 0.07, 0.10};
  const MapsColour horizon{0.78, 0.82, 0.90};
  const MapsColour zenith{0.30, 0.45, 0.85};
  const double up = maps_smooth(0.0, 1.0, y);
  MapsColour sky{horizon.r + (zenith.r - horizon.r) * up, horizon.g + (zenith.g - horizon.g) * up,
                 horizon.b + (zenith.b - horizon.b) * up};
  const double above = maps_smooth(-0.08, 0.04, y);
  MapsColour c{floor.r + (sky.r - floor.r) * above, floor.g + (sky.g - floor.g) * above,
               floor.b + (sky.b - floor.b) * above};
  // Two window lights.
  const double lights[2][3] = {{-0.5, 0.6, 0.6}, {0.6, 0.4, 0.7}};
  for (const auto& d : lights) {
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double k = std::max(0.0, (x * d[0] + y * d[1] + z * d[2]) / n);
    const double glow = maps_pow32(k);
    c.r += glow;
    c.g += glow * 0.97;
    c.b += glow * 0.9;
  }
  return c;
}

std::string maps_key(uint64_t k) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%016llX", static_cast<unsigned long long>(k));
  return t;
}

std::string maps_hex(const Bytes& b) {
  std::string s = "hex:";
  char t[3];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x", v);
    s += t;
  }
  return s;
}

}  // namespace

Bytes halo_texels() {
  Bytes out;
  out.reserve(size_t{kHaloSize} * kHaloSize * 4);
  const double half = kHaloSize / 2.0;
  for (uint32_t y = 0; y < kHaloSize; ++y) {
    for (uint32_t x = 0; x < kHaloSize; ++x) {
      const double dx = (x + 0.5 - half) / half;
      const double dy = (y + 0.5 - half) / half;
      const double f = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy));
      out.insert(out.end(), {0xFF, 0xFF, 0xFF, maps_byte(f * f)});
    }
  }
  return out;
}

Bytes reflection_texels() {
  Bytes out;
  out.reserve(size_t{kReflectionSize} * kReflectionSize * 4);
  const double half = kReflectionSize / 2.0;
  for (uint32_t y = 0; y < kReflectionSize; ++y) {
    for (uint32_t x = 0; x < kReflectionSize; ++x) {
      double u = (x + 0.5 - half) / half;
      double v = -(y + 0.5 - half) / half;
      const double r2 = u * u + v * v;
      if (r2 > 1.0) {  // the rim: the direction straight behind
        const double s = 1.0 / std::sqrt(r2);
        u *= s;
        v *= s;
      }
      // The sphere's normal there reflects a view along -z.
      const double nz = std::sqrt(std::max(0.0, 1.0 - u * u - v * v));
      const MapsColour c = maps_environment(2.0 * nz * u, 2.0 * nz * v, 2.0 * nz * nz - 1.0);
      out.insert(out.end(), {maps_byte(c.b), maps_byte(c.g), maps_byte(c.r), 0xFF});
    }
  }
  return out;
}

Bytes zap_texels() {
  Bytes out;
  out.reserve(size_t{kZapSize} * kZapSize * 4);
  const double half = kZapSize / 2.0;
  for (uint32_t y = 0; y < kZapSize; ++y) {
    for (uint32_t x = 0; x < kZapSize; ++x) {
      const double dx = (x + 0.5 - half) / half;
      const double dy = (y + 0.5 - half) / half;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double f = std::max(0.0, 1.0 - r);
      const double core = std::clamp((0.25 - r) / 0.125, 0.0, 1.0);
      out.insert(out.end(), {0xFF, 0xFF, 0xFF, maps_byte(std::max(core, f * f * f))});
    }
  }
  return out;
}

Bytes dds_with_mips(uint32_t size, const Bytes& level0) {
  ddsw::Description d;
  d.format = ddsw::Format::A8R8G8B8;
  d.width = d.height = size;
  d.levels = 1;
  for (uint32_t s = size; s > 1; s /= 2) ++d.levels;
  Bytes data = level0;
  Bytes above = level0;
  for (uint32_t s = size / 2; s >= 1; s /= 2) {
    Bytes level(size_t{s} * s * 4);
    const uint32_t w = s * 2;
    for (uint32_t y = 0; y < s; ++y) {
      for (uint32_t x = 0; x < s; ++x) {
        for (uint32_t c = 0; c < 4; ++c) {
          const uint32_t sum = above[((2 * y) * w + 2 * x) * 4 + c] + above[((2 * y) * w + 2 * x + 1) * 4 + c] +
                               above[((2 * y + 1) * w + 2 * x) * 4 + c] +
                               above[((2 * y + 1) * w + 2 * x + 1) * 4 + c];
          level[(size_t{y} * s + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
        }
      }
    }
    data.insert(data.end(), level.begin(), level.end());
    above = std::move(level);
    if (s == 1) break;
  }
  Bytes out;
  std::string error;
  if (!ddsw::write(d, data, &out, &error)) return {};
  return out;
}

namespace {

struct MapsEntry {
  const char* file;
  std::string name;  // the name item's key: "tex:" and a built-in name, or the key itself
  uint32_t size;
};

std::vector<MapsEntry> maps_entries() {
  return {{"halo.dds", std::string("tex:") + kHaloName, kHaloSize},
          {"reflection.dds", std::string("tex:") + kReflectionName, kReflectionSize},
          {"zap.dds", maps_key(kZapName), kZapSize}};
}

}  // namespace

Output maps_output() {
  Output out;
  const Bytes texels[3] = {halo_texels(), reflection_texels(), zap_texels()};
  const std::vector<MapsEntry> maps = maps_entries();
  std::string images = "table 0x796B19CB data=ledmaps/images.bin align=4 second=ledmaps/image_sizes.bin second-form=strided\n";
  std::string entries =
      "table 0x673F713C form=strided data=ledmaps/textures.bin second=ledmaps/texture_images.bin second-form=strided\n";
  std::string names = "table 0x7CE78358 form=strided data=ledmaps/names.bin\n";
  for (uint32_t i = 0; i < maps.size(); ++i) {
    const MapsEntry& m = maps[i];
    Bytes dds = dds_with_mips(m.size, texels[i]);
    const uint64_t image = map_key(1, i + 1);
    const uint64_t entry = map_key(2, i + 1);
    images += "item " + maps_key(image) + " file:" + m.file + "\nsecond u32:" +
              std::to_string(dds.size() - ddsw::kHeaderBytes) + "\n";
    entries += "item " + maps_key(entry) + " " + maps_hex(adbw::texture_entry(dds)) + "\nsecond u64:" +
               maps_key(image) + "\n";
    names += "item " + m.name + " u64:" + maps_key(entry) + "\n";
    out.files.emplace_back(m.file, std::move(dds));
  }
  // The images join the archive's image table, whose other items are
  // streamed crunch images: the writer keeps the joined table's second
  // column in one resident file, so the link counts only these as
  // resident and still streams the others.
  out.description =
      "# The LED pass's maps and the signs' zap glow, drawn by zv-ledmaps\n"
      "# (tools/ledmaps) from its own formulas: resident images (type 8)\n"
      "# beside the streamed crunch images, their texture entries (type 9) and\n"
      "# the names that bind them: slots 320 and 220 (built-in), the zap glow\n"
      "# under its own key (type 45).\n"
      "# Written by the tool; do not edit.\n" +
      images + entries + names;
  return out;
}

bool check_output(const Output& out, std::string* error) {
  const std::vector<MapsEntry> maps = maps_entries();
  for (uint32_t i = 0; i < maps.size(); ++i) {
    const MapsEntry& m = maps[i];
    const Bytes* file = nullptr;
    for (const auto& f : out.files) {
      if (f.first == m.file) file = &f.second;
    }
    const std::string image = maps_key(map_key(1, i + 1));
    const std::string entry = maps_key(map_key(2, i + 1));
    const char* missing = nullptr;
    if (file == nullptr || file->size() <= ddsw::kHeaderBytes) {
      missing = "no image file";
    } else if (out.description.find("\nitem " + image + " file:" + m.file + "\n") == std::string::npos) {
      missing = "no image item";
    } else if (out.description.find("\nitem " + entry + " hex:") == std::string::npos ||
               out.description.find("\nsecond u64:" + image + "\n") == std::string::npos) {
      missing = "no texture entry";
    } else if (out.description.find("\nitem " + m.name + " u64:" + entry + "\n") == std::string::npos) {
      missing = "no texture name";
    }
    if (missing != nullptr) {
      *error = std::string(m.file) + " (" + m.name + "): " + missing;
      return false;
    }
  }
  return true;
}

int tool_main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-o") != 0) {
    std::fprintf(stderr, "usage: zv-ledmaps -o DIR\n");
    return 2;
  }
  const std::string dir = argv[2];
  Output out = maps_output();
  std::string error;
  if (!check_output(out, &error)) {
    std::fprintf(stderr, "zv-ledmaps: check: %s\n", error.c_str());
    return 1;
  }
  // The keyboard's key images join the same tables.
  KeyImagesOutput keys = key_images_output();
  out.description = key_images_join(out.description, keys);
  if (!check_key_images(keys, out.description, &error)) {
    std::fprintf(stderr, "zv-ledmaps: check: %s\n", error.c_str());
    return 1;
  }
  for (auto& f : keys.files) out.files.push_back(std::move(f));
  for (const auto& f : out.files) {
    if (f.second.empty() || !tools::write_file(dir + "/" + f.first, f.second, &error)) {
      std::fprintf(stderr, "zv-ledmaps: %s: %s\n", f.first.c_str(), error.empty() ? "no image" : error.c_str());
      return 1;
    }
  }
  if (!tools::write_file_if_changed(dir + "/ledmaps.desc", out.description, &error)) {
    std::fprintf(stderr, "zv-ledmaps: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace ledmaps
