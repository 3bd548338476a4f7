// zv-pvs-bake: writes a scene file whose images have exactly the size the
// scene graph computes from its counts (the same layout function the game
// calls), so the game takes the file.
//
//   zv-pvs-bake --instances I --particle-bits P --lights L --mask-scale S
//               --cuts C --fps F --frames N --seed X [--other-order] OUT
//
// The images are the demo sequence of the seed; the layout's regions are
// printed one per line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game/environments/scene_graph.h"
#include "tools/scene/scene_writer.h"

namespace {

int zv_bake_usage() {
  std::fprintf(stderr,
               "usage: zv-pvs-bake --instances I --particle-bits P --lights L --mask-scale S --cuts C --fps F "
               "--frames N --seed X [--other-order] OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long instances = 0, bits = 0, lights = 0, cuts = 1, frames = 0, seed = 0;
  float mask_scale = 0.0f, fps = 0.0f;
  bool other = false;
  std::string out_name;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) std::exit(zv_bake_usage());
      return argv[++i];
    };
    if (a == "--instances") {
      instances = std::strtoul(value(), nullptr, 0);
    } else if (a == "--particle-bits") {
      bits = std::strtoul(value(), nullptr, 0);
    } else if (a == "--lights") {
      lights = std::strtoul(value(), nullptr, 0);
    } else if (a == "--mask-scale") {
      mask_scale = std::strtof(value(), nullptr);
    } else if (a == "--cuts") {
      cuts = std::strtoul(value(), nullptr, 0);
    } else if (a == "--fps") {
      fps = std::strtof(value(), nullptr);
    } else if (a == "--frames") {
      frames = std::strtoul(value(), nullptr, 0);
    } else if (a == "--seed") {
      seed = std::strtoul(value(), nullptr, 0);
    } else if (a == "--other-order") {
      other = true;
    } else if (!a.empty() && a[0] == '-') {
      return zv_bake_usage();
    } else {
      out_name = a;
    }
  }
  if (out_name.empty() || !(fps > 0.0f) || frames == 0 || frames > 0xFFFF || instances > 0xFFFF || bits > 0xFFFFF ||
      lights > 0xFFFF || cuts > 0xFFFF) {
    return zv_bake_usage();
  }
  const SceneImageLayout l = scene_image_layout(static_cast<u32>(instances), static_cast<u32>(bits),
                                                static_cast<u32>(lights), mask_scale, static_cast<u32>(cuts));
  if (l.bytes == 0 || l.bytes > 0xFFFF) {
    std::fprintf(stderr, "zv-pvs-bake: an image of %u bytes does not fit a scene file\n", l.bytes);
    return 1;
  }
  const auto images = zvtool::scene_demo_images(static_cast<uint32_t>(seed), static_cast<uint32_t>(frames), l.bytes);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!zvtool::write_scene_file(fps, images, other, &bytes, &error)) {
    std::fprintf(stderr, "zv-pvs-bake: %s\n", error.c_str());
    return 1;
  }
  std::ofstream o(out_name, std::ios::binary);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!o) {
    std::fprintf(stderr, "zv-pvs-bake: cannot write %s\n", out_name.c_str());
    return 1;
  }
  std::printf("instances at %u\nparticles at %u\nlights at %u\nflag at %u\nmask at %u (%u bytes, %u x %u)\n"
              "cuts at %u (%u bytes)\nimage %u bytes\nzv-pvs-bake: %lu frames, %zu bytes written\n",
              l.instances_at, l.particles_at, l.lights_at, l.flag_at, l.mask_at, l.mask_bytes, l.mask_columns,
              l.mask_rows, l.cuts_at, l.cut_bytes, l.bytes, frames, bytes.size());
  return 0;
}
