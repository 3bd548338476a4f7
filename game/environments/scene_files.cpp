/*
 * Opens background frame files and steps through their images by XOR deltas. A file holds a
 * header, the first and last frame's images, then the delta stream; loading checks all of it with
 * a trial walk before the header is swapped in place and the file is attached. The playback state
 * then holds the current frame's image together with its stream position, and these must change
 * together. A reset picks the nearer stored image and seeks from there, while a plain seek walks
 * from wherever the state stands.
 */
#include "game/environments/scene_files.h"

#include <cmath>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"

SceneFileStats g_scene_file_stats = {};

namespace {

constexpr char kSceneFileFolder[] = "background";
constexpr char kSceneFileSuffix[] = ".ma.pvs_pc";

// The 52 header bytes in native order: a copy, swapped when the file was
// written in the other order. False when the magic has neither form.
bool scene_file_native_header(const u8* file, u8 out[kSceneFileImages]) {
  // Working on a copy lets the check read either byte order without altering the file.
  std::memcpy(out, file, kSceneFileImages);
  if (core_load<u32>(out) == kSceneFileMagic) return true;
  if (out[0] == 'P' && out[1] == 'V' && out[2] == 'S' && out[3] == 'F' && out[4] == kSceneFileVersion) {
    scene_file_swap_header(out);
    return true;
  }
  return false;
}

// Looks at the raw bytes, so it turns false once the header is swapped, and opening the same
// buffer again does not swap it back.
bool scene_file_other_order(const u8* file) {
  return file[0] == 'P' && file[1] == 'V' && file[2] == 'S' && file[3] == 'F' && file[4] == kSceneFileVersion;
}

SceneFrameHeader scene_frame_header(const u8* native) { return core_load<SceneFrameHeader>(native + kSceneFrameHeaderAt); }

// Skips the header and the two images: with w = 100 the stream starts at 52 + 200 = 252.
u32 scene_stream_at(u16 w) { return kSceneFileImages + 2 * u32{w}; }

}  // namespace

const char* scene_file_fault_name(SceneFileFault f) {
  switch (f) {
    case SceneFileFault::None: return "none";
    case SceneFileFault::Short: return "short";
    case SceneFileFault::Magic: return "magic";
    case SceneFileFault::NoFrames: return "no frames";
    case SceneFileFault::ImageSize: return "image size";
    case SceneFileFault::Offsets: return "offsets";
    case SceneFileFault::Rate: return "rate";
    case SceneFileFault::Stream: return "stream";
  }
  return "?";
}

// Swaps each field at its own width and leaves single bytes such as the version at 4 alone. The
// same call undoes itself.
void scene_file_swap_header(u8* file) {
  swap_u32_range(file, 1);
  swap_u16(file + 6);
  swap_u16(file + 10);
  swap_u16(file + 12);
  swap_u32_range(file + 16, 4);
  swap_u64(file + 32);
  swap_u16(file + 40);
  swap_u16(file + 42);
  swap_u32_range(file + 44, 2);
}

// The scratch must have room for the state plus expected_image bytes, because the first image is
// copied in behind it. Its contents are overwritten once the header tests pass.
SceneFileFault scene_file_check(const u8* file, u32 bytes, u32 expected_image, SceneFrameState* scratch) {
  if (file == nullptr || bytes < kSceneFileImages + 1) return SceneFileFault::Short;
  u8 h[kSceneFileImages];
  if (!scene_file_native_header(file, h)) return SceneFileFault::Magic;
  const SceneFrameHeader fh = scene_frame_header(h);
  if (fh.frames == 0) return SceneFileFault::NoFrames;
  // Has to come before the copy into scratch, whose size is based on the expected value and not on
  // the file's.
  if (fh.image_bytes != expected_image) return SceneFileFault::ImageSize;
  const u32 at = scene_stream_at(fh.image_bytes);
  // Passing this proves that both images lie inside the file and that the stream has at least one
  // byte, so reading stream[0] and comparing the last image stay in bounds.
  if (at >= bytes) return SceneFileFault::Short;
  const u32 stream_bytes = bytes - at;
  if (fh.first_offset != 0 || fh.last_offset >= stream_bytes) return SceneFileFault::Offsets;
  const f32 fps = core_load<f32>(h + 16);
  if (!std::isfinite(fps) || !(fps > 0.0f)) return SceneFileFault::Rate;
  // One forward walk from frame 0 must cross N-1 boundaries, keep every
  // record in the stream and every index in the image, and end on the
  // last frame's image at the last offset with an empty link.
  const u8* stream = file + at;
  u8* image = anim_xor_delta_image(scratch);
  std::memcpy(image, file + kSceneFileImages, fh.image_bytes);
  scratch->frame = 0;
  scratch->pad = 0;
  scratch->offset = 0;
  scratch->length = stream[0];
  const u16 last = static_cast<u16>(fh.frames - 1);
  if (anim_xor_delta_walk(stream, stream_bytes, image, fh.image_bytes, scratch, last) != last ||
      scratch->offset != fh.last_offset || scratch->length != 0 ||
      std::memcmp(image, file + kSceneFileImages + fh.image_bytes, fh.image_bytes) != 0) {
    return SceneFileFault::Stream;
  }
  return SceneFileFault::None;
}

bool scene_frames_open(SceneFrames* frames, u8* file, u32 bytes, u32 image_bytes, f32 clip_length) {
  // Without an image size of its own the caller takes the file's (and its
  // clip length N / fps when it gives none).
  u8 h[kSceneFileImages];
  if (image_bytes == 0 && file != nullptr && bytes >= kSceneFileImages && scene_file_native_header(file, h)) {
    const SceneFrameHeader fh = scene_frame_header(h);
    const f32 fps = core_load<f32>(h + 16);
    image_bytes = fh.image_bytes;
    // A length given by the caller wins; otherwise 300 frames at 30 fps give 10 seconds.
    if (!(clip_length > 0.0f) && std::isfinite(fps) && fps > 0.0f) clip_length = static_cast<f32>(fh.frames) / fps;
  }
  // The file pointer stays null until every test has passed, so after a failed open the count is 0
  // and reset and seek return at once.
  frames->file = nullptr;
  frames->file_bytes = 0;
  frames->fps = 0.0f;
  frames->image_bytes = image_bytes;
  frames->clip_length = clip_length;
  frames->frames_walked = 0;
  frames->state = static_cast<SceneFrameState*>(mem_up_take(&g_arena, sizeof(SceneFrameState) + image_bytes, 4));
  if (frames->state == nullptr) return false;
  std::memset(static_cast<void*>(frames->state), 0, sizeof(SceneFrameState) + image_bytes);
  if (file == nullptr) return false;
  const SceneFileFault f = scene_file_check(file, bytes, image_bytes, frames->state);
  // The check used this state as its scratch and may have left a later frame's image in it, so it
  // is cleared before the outcome is looked at.
  std::memset(static_cast<void*>(frames->state), 0, sizeof(SceneFrameState) + image_bytes);
  if (f != SceneFileFault::None) {
    ++g_scene_file_stats.refused;
    g_scene_file_stats.last_fault = f;
    return false;
  }
  // Done after the check, so a refused file keeps its bytes. From here on the count, reset and
  // seek read the header straight from the file in native order.
  if (scene_file_other_order(file)) {
    scene_file_swap_header(file);
    ++g_scene_file_stats.swapped;
  }
  ++g_scene_file_stats.loads;
  frames->file = file;
  frames->file_bytes = bytes;
  frames->fps = core_load<f32>(file + 16);
  // Frame 0 until the first reset, so a seek before it walks from a state
  // the stream agrees with.
  const SceneFrameHeader fh = scene_frame_header(file);
  frames->state->length = file[scene_stream_at(fh.image_bytes)];
  std::memcpy(anim_xor_delta_image(frames->state), file + kSceneFileImages, fh.image_bytes);
  return true;
}

bool scene_file_load(const char* name, SceneFrames* frames, u32 image_bytes, f32 clip_length) {
  if (name == nullptr) return scene_frames_open(frames, nullptr, 0, image_bytes, clip_length);
  u32 bytes = 0;
  u8* file = asset_resource_data(asset_resource_id(kSceneFileFolder, name, kSceneFileSuffix), &bytes);
  // A missing file is still passed on as null, so the caller gets a zeroed state and false. A null
  // name takes the same path without being counted as missing.
  if (file == nullptr) ++g_scene_file_stats.missing;
  return scene_frames_open(frames, file, bytes, image_bytes, clip_length);
}

u16 scene_frames_count(const SceneFrames* frames) {
  return frames->file != nullptr ? scene_frame_header(frames->file).frames : 0;
}

void scene_frames_reset(SceneFrames* frames, f32 t) {
  if (frames->file == nullptr || frames->state == nullptr) return;
  const SceneFrameHeader fh = scene_frame_header(frames->file);
  // Rounds to the nearer end of the clip: with a length of 10, t = 4.9 gives 0 and t = 5 gives 1.
  // At 30 fps and 300 frames, t = 7.5 is frame 225, reached by 74 steps back from 299 instead of
  // 225 forward.
  const f32 e = frames->clip_length > 0.0f ? std::floor(t / frames->clip_length + 0.5f) : 0.0f;
  SceneFrameState* s = frames->state;
  u8* image = anim_xor_delta_image(s);
  const u8* images = frames->file + kSceneFileImages;
  s->pad = 0;
  if (e >= 1.0f) {
    s->frame = static_cast<u16>(fh.frames - 1);
    // The last frame has no following delta, so its link is empty; the check demanded the same of
    // the trial walk.
    s->length = 0;
    s->offset = fh.last_offset;
    std::memcpy(image, images + fh.image_bytes, fh.image_bytes);
  } else {
    s->frame = 0;
    s->length = frames->file[scene_stream_at(fh.image_bytes)];
    s->offset = fh.first_offset;
    std::memcpy(image, images, fh.image_bytes);
  }
  scene_frames_seek_time(frames, t);
}

void scene_frames_seek_time(SceneFrames* frames, f32 t) {
  if (frames->file == nullptr || frames->state == nullptr) return;
  const SceneFrameHeader fh = scene_frame_header(frames->file);
  // Clamped as a float first: a huge or NaN product never converts.
  f32 x = std::floor(frames->fps * t);
  const f32 last = static_cast<f32>(fh.frames - 1);
  // Written as a negation so that NaN also lands on frame 0. In the normal case 30 fps at t = 2.05
  // gives 61.5, hence frame 61.
  if (!(x > 0.0f)) x = 0.0f;
  if (x > last) x = last;
  const u16 target = static_cast<u16>(x);
  SceneFrameState* s = frames->state;
  if (target == s->frame) return;
  // Saved first because the walk is handed the state and moves its frame.
  const u16 from = s->frame;
  const u32 at = scene_stream_at(fh.image_bytes);
  const u16 reached =
      anim_xor_delta_walk(frames->file + at, frames->file_bytes - at, anim_xor_delta_image(s), fh.image_bytes, s, target);
  // Counts steps in either direction from the frame actually reached, which need not be the
  // target.
  frames->frames_walked += reached > from ? reached - from : from - reached;
}
