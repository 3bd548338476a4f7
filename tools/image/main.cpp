// zv-testimage FOLDER: writes small images of every kind the image stand-in
// reads (PNG grey, colour and alpha; JPEG grey and colour; BMP 8 and 24
// bits, both row orders) into the folder, as seeds for the image fuzz target.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/image/image_writer.h"

namespace {

bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || bytes.empty()) {
    if (f != nullptr) std::fclose(f);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zv-testimage FOLDER\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  using imgw::Pixels;
  const auto grey = imgw::pattern(9, 5, Pixels::Grey, 1);
  const auto colour = imgw::pattern(9, 5, Pixels::Bgr, 2);
  const auto alpha = imgw::pattern(9, 5, Pixels::Bgra, 3);
  const bool ok = save(dir + "seed-grey.png", imgw::write_png(9, 5, Pixels::Grey, grey.data())) &&
                  save(dir + "seed-colour.png", imgw::write_png(9, 5, Pixels::Bgr, colour.data())) &&
                  save(dir + "seed-alpha.png", imgw::write_png(9, 5, Pixels::Bgra, alpha.data())) &&
                  save(dir + "seed-grey.jpg", imgw::write_jpeg(9, 5, Pixels::Grey, grey.data(), 75)) &&
                  save(dir + "seed-colour.jpg", imgw::write_jpeg(9, 5, Pixels::Bgr, colour.data(), 75)) &&
                  save(dir + "seed-8.bmp", imgw::write_bmp(9, 5, Pixels::Grey, grey.data(), false)) &&
                  save(dir + "seed-24-down.bmp", imgw::write_bmp(9, 5, Pixels::Bgr, colour.data(), true));
  if (!ok) {
    std::fprintf(stderr, "zv-testimage: cannot write the images into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
