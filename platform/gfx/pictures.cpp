// Pictures: the settings that ask for them, the PNG writer and the
// harness's view (raster.h, harness.h).
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/run_outcome.h"
#include "platform/common/settings.h"
#include "platform/gfx/harness.h"
#include "platform/gfx/internal.h"
#include "platform/gfx/programs.h"
#include "platform/gfx/raster.h"

namespace plat::gfx {

namespace {

// Rows of 8-bit RGB(A) from a colour image.
bool image_rows(Image& im, D3DFORMAT format, bool alpha, std::vector<uint8_t>* out) {
  // Tested before the buffer is sized, so picture_write_png gives up on any other format without
  // creating a file.
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8 && format != D3DFMT_R5G6B5) return false;
  const UINT channels = alpha ? 4 : 3;
  // Rows are packed with no padding, and picture_write_png steps through them on that basis.
  // Widening the width first keeps the product out of 32-bit UINT arithmetic.
  out->resize(static_cast<size_t>(im.width) * im.height * channels);
  uint8_t* o = out->data();
  for (UINT y = 0; y < im.height; ++y) {
    for (UINT x = 0; x < im.width; ++x) {
      // Channels arrive as 0 to 1, and adding 0.5 before the truncating cast rounds to nearest: a
      // 5-bit red of 16 expands to 132, is scaled by 1/255, and comes out as 132 again.
      const Rgba c = texel_read(format, im, x, y);
      *o++ = static_cast<uint8_t>(c.r * 255.0f + 0.5f);
      *o++ = static_cast<uint8_t>(c.g * 255.0f + 0.5f);
      *o++ = static_cast<uint8_t>(c.b * 255.0f + 0.5f);
      if (alpha) *o++ = static_cast<uint8_t>(c.a * 255.0f + 0.5f);
    }
  }
  return true;
}

}  // namespace

// True means the rows were converted, encoded, flushed and closed without an error. Both the
// present-time pictures and the harness's gfx_write_png go through here.
bool picture_write_png(const char* path, Image& im, D3DFORMAT format) {
  std::vector<uint8_t> rows;
  // The back buffer's alpha is not shown: pictures are RGB.
  if (!image_rows(im, format, false, &rows)) return false;
  // errno is kept for the caller's line: the first failure's reason.
  errno = 0;
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  // With no handlers given, libpng reports an error by jumping back here. The rows, file and
  // structs are therefore set up before this point and left unchanged while a jump is possible;
  // errno is saved because the cleanup may overwrite it.
  if (setjmp(png_jmpbuf(png)) != 0) {
    const int error = errno;
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    errno = error;
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, im.width, im.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (UINT y = 0; y < im.height; ++y) png_write_row(png, rows.data() + static_cast<size_t>(y) * im.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Flushing forces buffered bytes out now, so a full disk is noticed here, and its errno can be
  // saved before fclose has a chance to change it.
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  const int error = errno;
  // The close comes first in the condition so that it runs in either case. An earlier write error
  // takes precedence over the errno of the close.
  if (std::fclose(f) != 0 || !written) {
    if (!written) errno = error;
    return false;
  }
  return true;
}

namespace {

// The frames ZORVANE_PICTURE_FRAMES names: "every:N" (N > 0) or a list
// "f1,f2,...". False with `why` set when the text is neither.
bool picture_frames_parse(const char* text, uint32_t* every, std::vector<uint32_t>* frames, std::string* why) {
  *every = 0;
  frames->clear();
  if (std::strncmp(text, "every:", 6) == 0) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text + 6, &end, 10);
    // strtoul skips blanks and accepts a sign, so the first character must be a digit: "every:-5"
    // is refused instead of wrapping to a huge number, and "every:12x" fails on the leftover x.
    if (text[6] < '0' || text[6] > '9' || n == 0 || n > 0xFFFFFFFFul || *end != '\0') {
      *why = "not every:N with N above 0";
      return false;
    }
    *every = static_cast<uint32_t>(n);
    return true;
  }
  // "10,25" stores 10, steps over the comma, stores 25 and ends. "10," fails because no digit
  // follows the comma, and an empty text fails the same way. Frame 0 and repeated numbers are
  // accepted.
  for (const char* p = text;;) {
    char* end = nullptr;
    const unsigned long n = (*p >= '0' && *p <= '9') ? std::strtoul(p, &end, 10) : 0;
    if (end == nullptr || end == p || n > 0xFFFFFFFFul || (*end != ',' && *end != '\0')) {
      frames->clear();
      *why = "not a list of frame numbers";
      return false;
    }
    frames->push_back(static_cast<uint32_t>(n));
    if (*end == '\0') return true;
    p = end + 1;
  }
}

// Runs the parser that pictures_settings uses later and drops its results, so the start-up check
// and the real reading accept the same texts.
bool picture_frames_ok(const char* value, std::string* why) {
  uint32_t every = 0;
  std::vector<uint32_t> frames;
  return picture_frames_parse(value, &every, &frames, why);
}

// Only existence and type are checked; a folder that cannot be written to shows up at the first
// picture, through picture_failed.
bool picture_folder_ok(const char* value, std::string* why) {
  struct stat st {};
  if (stat(value, &st) != 0) {
    *why = std::string("cannot be found (") + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "is not a folder";
    return false;
  }
  return true;
}

// The constant exists for its initialiser, which enters the rule during static initialisation;
// nothing here reads its value.
const bool kPicturesRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_PICTURES", SettingKind::kText, "a folder that exists", nullptr, 0, 0, picture_folder_ok});
const bool kPictureStepsRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_PICTURE_STEPS", SettingKind::kChoice, "1 (each draw of a written frame as a picture of its own)", "1"});
const bool kPictureFramesRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_PICTURE_FRAMES", SettingKind::kText, "f1,f2,... (frame numbers) or every:N (N above 0)", nullptr, 0,
     0, picture_frames_ok});

}  // namespace

// ZORVANE_PICTURES=DIR turns pictures on; ZORVANE_PICTURE_FRAMES picks the
// presents written ("f1,f2,...", "every:N"; unset: every 60th). Both were
// checked at start-up; a list that still does not parse writes nothing.
void pictures_settings(World& w) {
  // Everything but the pictures flag is reset, so a value set through gfx_pictures survives when
  // no folder is named.
  w.picture_dir.clear();
  w.picture_frames.clear();
  w.picture_every = 0;
  w.pictures_written = 0;
  w.picture_steps = false;
  w.picture_step = 0;
  const char* dir = setting("ZORVANE_PICTURES");
  if (dir == nullptr || *dir == '\0') return;
  w.pictures = true;
  w.picture_dir = dir;
  const char* steps = setting("ZORVANE_PICTURE_STEPS");
  w.picture_steps = steps != nullptr && std::strcmp(steps, "1") == 0;
  const char* frames = setting("ZORVANE_PICTURE_FRAMES");
  if (frames == nullptr || *frames == '\0') {
    w.picture_every = 60;
    return;
  }
  std::string why;
  // A failed parse leaves the interval at 0 and the list empty, which picture_wanted answers with
  // false for every frame.
  if (!picture_frames_parse(frames, &w.picture_every, &w.picture_frames, &why)) {
    std::fprintf(stderr, "zorvane: gfx: ZORVANE_PICTURE_FRAMES=%s is %s\n", frames, why.c_str());
  }
}

// Without a folder, every frame is rastered while pictures are on. With one, the two frames before
// each written frame are included: at every:60, frames 58, 59 and 60 all return true.
bool World::raster_frame(uint32_t frame) const {
  if (!pictures) return false;
  if (picture_dir.empty()) return true;
  for (uint32_t ahead = 0; ahead <= 2; ++ahead) {
    const uint32_t f = frame + ahead;
    if (picture_every != 0 && f % picture_every == 0) return true;
    for (uint32_t wanted : picture_frames) {
      if (wanted == f) return true;
    }
  }
  return false;
}

namespace {

// A picture asked for that could not be written fails the run.
void picture_failed(const char* path) {
  // libpng can fail without a system error, leaving errno at 0; EIO then stands in so that the run
  // still records a real error code.
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "zorvane: gfx: cannot write the picture %s: %s\n", path, std::strerror(error));
  run_output_failed("ZORVANE_PICTURES", path, error);
}

// The interval is tested for 0 before the modulo. Whatever this accepts, raster_frame must accept
// too, or the picture would show a frame that was not rastered.
bool picture_wanted(const World& w, uint32_t frame) {
  bool wanted = w.picture_every != 0 && frame % w.picture_every == 0;
  for (uint32_t f : w.picture_frames) wanted = wanted || f == frame;
  return wanted;
}

}  // namespace

// ZORVANE_PICTURE_STEPS=1: the draw's target 0 after each draw of a frame
// written, as DIR/frame_NNNNN_draw_DDDD.png (what each draw added; the
// draws' numbers are the snapshots').
void pictures_after_draw(Device& device, IDirect3DSurface9* target) {
  World& w = world();
  if (!w.picture_steps || w.picture_dir.empty()) return;
  (void)device;
  // The frame being drawn has not been counted yet: with 59 presents shown, these draws belong to
  // frame 60, the number pictures_at_present uses once the count has moved on.
  const uint32_t frame = w.presents_shown + 1;
  // Counted before the checks below, so a draw without a target still uses up a number and later
  // draws keep theirs.
  const uint32_t step = w.picture_step++;
  if (!picture_wanted(w, frame) || target == nullptr) return;
  Surface* s = static_cast<Surface*>(target);
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/frame_%05u_draw_%04u.png", w.picture_dir.c_str(), frame, step);
  if (!picture_write_png(path, *s->image, s->format)) picture_failed(path);
}

void pictures_at_present(Device& device) {
  World& w = world();
  if (w.picture_dir.empty()) return;
  const uint32_t frame = w.presents_shown;
  // Reset on unwritten frames as well, so that each frame's draws are numbered from 0.
  w.picture_step = 0;
  if (!picture_wanted(w, frame)) return;
  IDirect3DSurface9* back = device.back_buffer();
  if (back == nullptr) return;
  Surface* s = static_cast<Surface*>(back);
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/frame_%05u.png", w.picture_dir.c_str(), frame);
  if (picture_write_png(path, *s->image, s->format)) {
    // Counts whole-frame pictures only; the per-draw ones are left out.
    ++w.pictures_written;
  } else {
    picture_failed(path);
  }
}

}  // namespace plat::gfx

namespace plat::harness {

void gfx_pictures(bool on) { gfx::world().pictures = on; }
bool gfx_pictures_on() { return gfx::world().pictures; }
void gfx_raster_every_varying(bool on) { gfx::world().every_varying = on; }
void gfx_raster_four_at_a_time(bool on) { gfx::world().raster_wide = on; }
// The result is a mask over the 64-bit shader key: slot 0 gives 0x10000 for its pixel program and
// 0 for its vertex program.
uint64_t gfx_program_key_bits(uint32_t slot, bool vertex) { return gfx::program_key_bits(slot, vertex); }

GfxPictureStats gfx_picture_stats() {
  const gfx::RasterStats& r = gfx::raster_stats();
  // Filled by position, so the order here must follow the struct's field order.
  return GfxPictureStats{r.draws, r.triangles, r.points, r.pixels, gfx::world().pictures_written, r.unplaceable,
                         r.four_wide};
}

// A failure is reported only by the return value; unlike the pictures written at present, it does
// not fail the run.
bool gfx_write_png(IDirect3DSurface9* surface, const char* path) {
  if (surface == nullptr) return false;
  auto* s = static_cast<gfx::Surface*>(surface);
  return gfx::picture_write_png(path, *s->image, s->format);
}

}  // namespace plat::harness
