// zv-pvs: writes a scene file from frame images.
//
//   zv-pvs --fps F --width W [--other-order] IMAGES OUT
//   zv-pvs --fps F --width W --frames N --seed S [--other-order] OUT
//
// IMAGES holds N images of W bytes one after the other; the second form
// writes the demo sequence of a seed instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/scene/scene_writer.h"

namespace {

int zv_pvs_usage() {
  std::fprintf(stderr,
               "usage: zv-pvs --fps F --width W [--other-order] IMAGES OUT\n"
               "       zv-pvs --fps F --width W --frames N --seed S [--other-order] OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  float fps = 0.0f;
  unsigned long width = 0, frames = 0, seed = 0;
  bool other = false, demo = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value so that the loop does not take it for an option or a file name. The
    // value is taken as it stands, even when it begins with a dash.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zv-pvs: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--fps") {
      fps = std::strtof(value("--fps"), nullptr);
    } else if (a == "--width") {
      width = std::strtoul(value("--width"), nullptr, 0);
    } else if (a == "--frames") {
      frames = std::strtoul(value("--frames"), nullptr, 0);
      // Either --frames or --seed selects the demo form; --seed alone leaves frames at 0 and is
      // refused further down.
      demo = true;
    } else if (a == "--seed") {
      seed = std::strtoul(value("--seed"), nullptr, 0);
      demo = true;
    } else if (a == "--other-order") {
      other = true;
    } else if (!a.empty() && a[0] == '-') {
      return zv_pvs_usage();
    } else {
      files.push_back(a);
    }
  }
  // Written as a negation so that NaN is refused along with zero and negative rates; text that is
  // no number parses as 0 and fails here too. The width must fit the header's 16-bit field. The
  // demo form takes only OUT, the other form IMAGES and OUT.
  if (!(fps > 0.0f) || width == 0 || width > 0xFFFF || files.size() != (demo ? 1u : 2u)) return zv_pvs_usage();
  std::vector<std::vector<uint8_t>> images;
  if (demo) {
    if (frames == 0 || frames > 0xFFFF) return zv_pvs_usage();
    images = zvtool::scene_demo_images(static_cast<uint32_t>(seed), static_cast<uint32_t>(frames),
                                       static_cast<uint32_t>(width));
  } else {
    std::ifstream in(files[0], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream buffer directly and leave the stream's flags alone, so what
    // shows here is a failed open.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "zv-pvs: cannot read %s\n", files[0].c_str());
      return 1;
    }
    // With a width of 4, a file of 12 bytes gives three images and one of 10 is refused. The
    // slicing loop relies on this, as its last slice must end exactly at the end of the data.
    if (bytes.empty() || bytes.size() % width != 0) {
      std::fprintf(stderr, "zv-pvs: %s is not a whole number of %lu-byte images\n", files[0].c_str(), width);
      return 1;
    }
    for (size_t at = 0; at < bytes.size(); at += width) images.emplace_back(bytes.begin() + at, bytes.begin() + at + width);
  }
  std::vector<uint8_t> out;
  std::string error;
  if (!zvtool::write_scene_file(fps, images, other, &out, &error)) {
    std::fprintf(stderr, "zv-pvs: %s\n", error.c_str());
    return 1;
  }
  // Opening truncates the file, so it waits until the scene has been built; a refused input leaves
  // an existing OUT as it was. OUT is the last name in both forms.
  std::ofstream o(files.back(), std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!o) {
    std::fprintf(stderr, "zv-pvs: cannot write %s\n", files.back().c_str());
    return 1;
  }
  std::printf("zv-pvs: %zu frames of %lu bytes, %zu bytes written\n", images.size(), width, out.size());
  return 0;
}
