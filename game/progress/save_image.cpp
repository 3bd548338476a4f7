// The save image: defaults, load acceptance and clamps, the per-frame
// poll, saving, and what a finished load applies.
#include "game/progress/save_image.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/math/elem.h"
#include "game/progress/save_io.h"
#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

// Three copies matter here: live is the image the game reads, live_options is the working copy of
// its options, and transfer is the staging image that a read is unscrambled into and a write is
// checksummed in. A rejected file's contents therefore do not reach live.
SaveSystem g_save = {};
// Zeroed until a host fills it in, so each hook is tested for null before it is called.
SaveHostOps g_save_host_ops = {};

namespace {

constexpr f32 kSaveReservedCalibration = 0.17666666f;
constexpr u32 kSaveShipVariants = 12;
constexpr u32 kSaveMapCells = 256;
constexpr u32 kSaveCampaignMost = 9;
constexpr char kSaveErrorText[] =
    "Error saving to the Steam Cloud. If you continue playing, there is a chance that further progress won't be "
    "saved. Sorry! Maybe try running the game again?";
constexpr u32 kSaveNoticeLayer = 1;
constexpr u32 kSaveNoticeSlot = 1;
constexpr u32 kSaveNoticeParams = 0x180;
constexpr u32 kSaveNoticeKind = 1;

// The image is stored only as far as its used profiles: 2128 bytes with none, 2128 + 216 x 2 =
// 2560 with two. The count is capped so that a bad one cannot carry the checksum and the scrambler
// past the profile array.
u32 save_stored_size(const SaveImage& image) {
  const u32 count = image.keys.profile_count > kInputProfiles ? kInputProfiles : image.keys.profile_count;
  return kSaveBaseBytes + kSaveProfileBytes * count;
}

// Key words are held as raw bytes, so they go through memcpy; a cast pointer could be misaligned
// and would break the aliasing rules.
i32 save_key_word_get(const u8* w) {
  i32 v;
  std::memcpy(&v, w, 4);
  return v;
}

void save_key_word_set(u8* w, i32 v) { std::memcpy(w, &v, 4); }

// The keep-aside and failure lines are printed once each.
void save_note_kept_aside(i32 kept, i32 size) {
  if (kept < size) {
    std::fprintf(stderr, "zorvane: save: the rejected %s was kept aside as %s (its first %d of %d bytes)\n",
                 kSaveFileName, kSaveAsideName, kept, size);
  } else {
    std::fprintf(stderr, "zorvane: save: the rejected %s was kept aside as %s\n", kSaveFileName, kSaveAsideName);
  }
}

// A stored file that did not load: the file and why, once per load.
void save_note_rejected(i32 size, i32 bytes_read) {
  char why[160];
  // Size and read failures are tested first, since verify_fault speaks only of contents that
  // reached save_verify_image. It can still be null, hence the fallback text.
  if (size == 0) {
    std::snprintf(why, sizeof(why), "it is empty");
  } else if (size < static_cast<i32>(kSaveFileSmallest) || size > static_cast<i32>(kSaveFileLargest)) {
    std::snprintf(why, sizeof(why), "it is %d bytes, not %u-%u", size, kSaveFileSmallest, kSaveFileLargest);
  } else if (bytes_read != size) {
    std::snprintf(why, sizeof(why), "its %d bytes could not be read whole", size);
  } else {
    std::snprintf(why, sizeof(why), "%s", g_save.verify_fault != nullptr ? g_save.verify_fault : "it does not verify");
  }
  std::fprintf(stderr, "zorvane: save: %s is not loaded (%s); the defaults are used and it is kept aside as %s\n",
               kSaveFileName, why, kSaveAsideName);
}

// A write that failed: the file and what failed.
void save_note_write_failed(u8 fault) {
  if (fault == kSaveWriteFaultAside) {
    std::fprintf(stderr, "zorvane: save: %s is not written (the rejected file could not be kept aside as %s first)\n",
                 kSaveFileName, kSaveAsideName);
  } else {
    std::fprintf(stderr, "zorvane: save: %s is not written (the storefront's cloud refused %d writes in a row)\n",
                 kSaveFileName, kSaveWriteTries);
  }
}

}  // namespace

// ---- Defaults and clamps ------------------------------------------------------------------------

void save_image_defaults(SaveImage* image) {
  u8* bytes = reinterpret_cast<u8*>(image);
  // Clears only the bytes before kSaveCrcOffset. The rest keeps its contents, which is why
  // save_init zeroes the whole image before calling here.
  std::memset(bytes, 0, kSaveCrcOffset);
  image->version = kSaveVersion;
  image->crc_offset = kSaveCrcOffset;
  // Bits 1 and 4 cleared, then the defaults.
  image->option_flags = static_cast<u16>((image->option_flags & ~0x12u) | kSaveOptionDefaults);
  image->options.extras_toggles = 0;
  image->options.music_step = 10;
  image->options.effects_step = 10;
  image->visual_offset = kSaveCalibrationDefault;
  image->audio_offset = kSaveCalibrationDefault;
  image->reserved_calibration[0] = kSaveReservedCalibration;
  image->reserved_calibration[1] = kSaveReservedCalibration;
  for (MarginRow& row : image->margins) {
    row.left = row.top = row.right = row.bottom = 0;
    row.scale = 1.0f;
  }
  for (ScoreCell& cell : image->cells) {
    cell.best_pad = kSaveNoScore;
    cell.best_guitar = kSaveNoScore;
  }
  for (AssistCell& cell : image->options.assist) {
    cell.value = -1.0f;
    cell.previous = -1.0f;
    cell.fails = 0;
  }
  image->options.assist_tail[0] = 255;
  image->options.assist_tail[1] = 255;
  // Difficulty 1 is also what save_image_clamp falls back to for a value out of range.
  image->options.last_difficulty[0] = 1;
  image->options.last_difficulty[1] = 1;
}

// Input holds the one default key table: its working block is borrowed
// for the defaults and put back.
void save_key_defaults(SaveImage* image) {
  // input_key_bindings_defaults writes into g_input_key_bindings itself, so the bindings in use
  // are copied out first and put back last. Without both copies, building defaults would reset the
  // keys input is working with.
  KeyBindingBlock kept;
  std::memcpy(&kept, &g_input_key_bindings, sizeof(kept));
  input_key_bindings_defaults();
  std::memcpy(image->keys.primary, g_input_key_bindings.primary, sizeof(image->keys.primary));
  std::memcpy(image->keys.secondary, g_input_key_bindings.secondary, sizeof(image->keys.secondary));
  std::memcpy(&g_input_key_bindings, &kept, sizeof(kept));
}

// Runs on a loaded image whose CRC already matched, so it deals with well-formed files holding
// values out of range, some of which serve as indexes. Some fields are drawn to the nearest limit
// and others reset: a music_step of 14 becomes 10, a ship_variant of 14 becomes 0.
void save_image_clamp(SaveImage* image) {
  SaveOptions& o = image->options;
  if (o.music_step > 10) o.music_step = 10;
  if (o.effects_step > 10) o.effects_step = 10;
  if (o.ship_variant >= kSaveShipVariants) o.ship_variant = 0;
  if (o.map_cursor >= kSaveMapCells) o.map_cursor = 0;
  for (auto& mode : o.last_level) {
    for (u8& level : mode) {
      if (level >= kSaveLevels) level = 0;
    }
  }
  for (u8& d : o.last_difficulty) {
    if (d >= kSaveDifficulties) d = 1;
  }
  if (o.last_play_mode > 2) o.last_play_mode = 0;
  for (ScoreCell& cell : image->cells) {
    if (cell.medal > 5) cell.medal = 0;
    if (cell.played > 1) cell.played = 1;
  }
  // The values are signed, so both ends are held: -3 becomes 0 and 12 becomes 9.
  for (i8& c : image->campaign) {
    if (c < 0) c = 0;
    if (c > static_cast<i8>(kSaveCampaignMost)) c = static_cast<i8>(kSaveCampaignMost);
  }
  for (u32 c = 0; c < kInputControls; ++c) {
    for (u8* w : {image->keys.primary[c], image->keys.secondary[c]}) {
      const i32 v = save_key_word_get(w);
      // Words from -1 to 255 pass; -2 or 300 becomes -1, so save_bindings_to_input hands on
      // nothing outside that range.
      if (v < -1 || v > 255) save_key_word_set(w, -1);
    }
  }
  if (image->keys.profile_count > kInputProfiles) image->keys.profile_count = kInputProfiles;
  // A name from the file may fill its array without a terminator; forcing the last byte to zero
  // keeps string reads inside it.
  for (PadProfile& p : image->keys.profiles) p.device_name[sizeof(p.device_name) - 1] = '\0';
  // Only NaN and infinities are replaced; a finite offset is kept whatever its size.
  if (!std::isfinite(image->visual_offset)) image->visual_offset = kSaveCalibrationDefault;
  if (!std::isfinite(image->audio_offset)) image->audio_offset = kSaveCalibrationDefault;
}

// ---- Start-up and load ---------------------------------------------------------------------------

void save_init() {
  SaveSystem& s = g_save;
  if (s.slot != nullptr) return;  // set up once a run
  // If no slot is given, save_read_begin and save_poll have nothing to work on, the load state
  // stays kSaveLoadNone and the readers keep giving their defaults.
  s.slot = save_request_alloc();
  s.load_state = kSaveLoadNone;
  s.write_state = kSaveWriteNotReady;
  s.flags = 0;
  s.counts = SaveCounts{};
  s.kind_begin[0] = s.kind_begin[1] = 0;
  s.kind_last[0] = s.kind_last[1] = 0;
  s.kind_noticed = 0;
  std::memset(&s.live, 0, sizeof(SaveImage));  // no pad profiles
  // A failed load keeps these defaults: save_load_finished does not build them again.
  save_image_defaults(&s.live);
  save_key_defaults(&s.live);
  std::memcpy(&s.live_options, &s.live.options, sizeof(SaveOptions));
  // One buffer, sized for the largest file, serves reads and writes alike, so the two must not
  // overlap.
  s.stored = static_cast<u8*>(mem_up_take(&g_arena, kSaveFileLargest, 16));
  s.aside = static_cast<u8*>(mem_up_take(&g_arena, kSaveAsideBytes, 16));
  if (s.slot != nullptr) {
    s.slot->aside = s.aside;
    s.slot->aside_capacity = kSaveAsideBytes;
  }
  // Given to both save_scramble and save_unscramble, so it has to be set before the first read.
  s.user_value = save_user_value(g_steam.user_id);
}

void save_read_begin() {
  SaveSystem& s = g_save;
  // A write in flight still uses the stored buffer that the read would fill.
  if (s.slot == nullptr || s.write_state == kSaveWriteInFlight) return;
  s.load_state = kSaveLoadInFlight;
  save_io_submit_read(s.slot, s.stored, static_cast<i32>(kSaveFileSmallest), static_cast<i32>(kSaveFileLargest), 0,
                      save_verify_image, 0);
}

// Decides whether a file counts as a save: it unscrambles the raw bytes into transfer, then checks
// size, profile count, version and CRC, stopping at the first failure. On false, verify_fault
// gives the reason; it points to a literal or to verify_detail in g_save, so it stays valid after
// the return.
bool save_verify_image(void* buffer, i32 bytes, uintptr_t) {
  SaveSystem& s = g_save;
  u32 length = 0;
  std::memset(&s.transfer, 0, sizeof(SaveImage));
  s.verify_fault = nullptr;
  if (bytes < 8 || !save_unscramble(static_cast<const u8*>(buffer), static_cast<u32>(bytes), &s.transfer,
                                    sizeof(SaveImage), s.user_value, &length)) {
    s.verify_fault = "its halves do not unscramble to one image (damaged, or another user's)";
    return false;
  }
  // The stored file is the nonce and the image twice, nothing more: bytes
  // past the halves are damage too.
  if (static_cast<u32>(bytes) != 4 + 2 * length) {
    // An image without profiles has length 2128, so its file must be 4 + 2 x 2128 = 4260 bytes;
    // 4261 ends here.
    std::snprintf(s.verify_detail, sizeof(s.verify_detail), "its %d bytes are not the %u of its %u-byte image", bytes,
                  4 + 2 * length, length);
    s.verify_fault = s.verify_detail;
    return false;
  }
  // The count is checked first: 2128 + 216 x count wraps in 32 bits.
  if (length < kSaveBaseBytes || s.transfer.keys.profile_count > kInputProfiles ||
      length != kSaveBaseBytes + kSaveProfileBytes * s.transfer.keys.profile_count) {
    // One profile requires a length of 2128 + 216 = 2344; an image of 2128 bytes that claims one
    // profile ends here.
    s.verify_fault = "its length does not match its count of input profiles";
    return false;
  }
  if (s.transfer.version != kSaveVersion || s.transfer.crc_offset != kSaveCrcOffset) {
    s.verify_fault = "another version of the save";
    return false;
  }
  // Comes last because save_crc runs over length bytes, and the checks above have tied that length
  // to the format.
  if (s.transfer.crc != save_crc(&s.transfer, length)) {
    s.verify_fault = "its CRC does not match";
    return false;
  }
  return true;
}

// Ends a load either way. The order matters: live is settled and load_state set first, because
// save_image_live gives null until then; next live_options is refreshed, because the volume steps
// are read from it; only then are volumes, ship, bindings and margins applied.
void save_load_finished(bool ok) {
  SaveSystem& s = g_save;
  if (s.slot != nullptr) s.slot->state = kSaveSlotIdle;
  s.counts.bytes_read = s.slot != nullptr && s.slot->bytes_read > 0 ? static_cast<u32>(s.slot->bytes_read) : 0;
  if (ok) {
    std::memcpy(&s.live, &s.transfer, sizeof(SaveImage));
    save_image_clamp(&s.live);
    s.load_state = kSaveLoadDone;
    s.counts.load_status = 0;
  } else {
    std::memcpy(&s.transfer, &s.live, sizeof(SaveImage));
    s.load_state = kSaveLoadFailed;
    s.counts.load_status = s.slot != nullptr ? s.slot->status : 0;
    // A file that was there but did not load is kept before anything is
    // written over it.
    if (s.counts.load_status == kSaveStatusUnreadable) {
      // Makes the next write ask for the rejected file to be kept aside; the flag stays until such
      // a write succeeds.
      s.flags |= kSaveFlagKeepRejected;
      save_note_rejected(s.slot->stored_size, s.slot->bytes_read);
    }
  }
  s.live.option_flags = static_cast<u16>(s.live.option_flags | kSaveOptionLoaded);
  // Counted in live before the copy below, so that both hold the new value and a later
  // save_store_options_block does not put the old one back.
  s.live.options.start_count += 1;
  std::memcpy(&s.live_options, &s.live.options, sizeof(SaveOptions));
  // Saves asked for during the load were only marked pending; from here save_poll can start them.
  s.write_state = kSaveWriteReady;
  save_apply_volumes();
  if (g_save_host_ops.ship_reload != nullptr) g_save_host_ops.ship_reload();
  save_bindings_to_input();
  if (g_save_host_ops.loading_overlay != nullptr && g_save_host_ops.loading_overlay()) {
    // While the loading overlay is up the margins are not applied, only marked as due.
    s.flags |= kSaveFlagMarginsDue;
  } else {
    save_apply_margins();
  }
}

// ---- Saving --------------------------------------------------------------------------------------

void save_write_begin() {
  SaveSystem& s = g_save;
  if ((s.flags & kSaveFlagDisabled) != 0) return;
  // Requests that cannot start now merge into one pending flag. The image is copied only when a
  // write starts, so the latest state is what gets saved: three requests during one write lead to
  // one further write and raise collapsed by 2.
  if (s.write_state != kSaveWriteReady || s.slot == nullptr) {
    if ((s.flags & kSaveFlagPending) != 0) ++s.counts.collapsed;
    s.flags |= kSaveFlagPending;
    return;
  }
  // Working from a copy lets the game go on changing live during the write. The CRC goes in after
  // the copy and before scrambling, over the stored size only, which is the length
  // save_verify_image checks it over.
  std::memcpy(&s.transfer, &s.live, sizeof(SaveImage));
  const u32 size = save_stored_size(s.transfer);
  s.transfer.crc = save_crc(&s.transfer, size);
  const u32 n = save_scramble(&s.transfer, size, s.stored, s.user_value);
  // Nothing was submitted, so write_state stays ready and a later request can try again.
  if (n == 0) {
    ++s.counts.writes_failed;
    std::fprintf(stderr, "zorvane: save: %s is not written (its %u-byte image does not fit the stored file)\n",
                 kSaveFileName, size);
    return;
  }
  const u8 flags = (s.flags & kSaveFlagKeepRejected) != 0 ? kSaveRequestKeepAside : u8{0};
  save_io_submit_write(s.slot, s.stored, static_cast<i32>(n), flags);
  s.write_state = kSaveWriteInFlight;
  ++s.counts.writes;
}

void save_store_options_block() {
  // save_write_begin reads live alone; without this copy, changes made in live_options would not
  // be stored.
  std::memcpy(&g_save.live.options, &g_save.live_options, sizeof(SaveOptions));
  save_write_begin();
}

// Drives the requests one step per call. The pending check stands before the finished-write check,
// so a save that waited for a write starts on the call after the one that sees it finish.
void save_poll() {
  SaveSystem& s = g_save;
  const SaveHostOps& host = g_save_host_ops;
  // 1. The error notice answered.
  if ((s.flags & kSaveFlagErrorShown) != 0 && host.notice_answered != nullptr &&
      host.notice_answered(kSaveNoticeLayer, kSaveNoticeSlot)) {
    if (host.notice_clear != nullptr) host.notice_clear(kSaveNoticeLayer, kSaveNoticeSlot);
    s.flags &= ~kSaveFlagErrorShown;
    ++s.counts.answered;
  }
  SaveRequest* slot = s.slot;
  if (slot == nullptr) return;
  // 2. A pending save starts once the slot is idle.
  if (slot->state == kSaveSlotIdle && (s.flags & kSaveFlagPending) != 0) {
    // Cleared before the call: if the write still cannot begin, save_write_begin sets the flag
    // again without counting a collapsed save.
    s.flags &= ~kSaveFlagPending;
    save_write_begin();
  }
  // 3. A finished write.
  if (slot->state == kSaveSlotWrite && s.write_state == kSaveWriteInFlight) {
    // 0 means still running, 1 success and 2 failure. A result already in the slot is used as it
    // is; otherwise the request is polled once.
    const i8 r = slot->result != 0 ? slot->result : save_io_poll_one(slot);
    if (r != 0) {
      slot->state = kSaveSlotIdle;
      s.write_state = kSaveWriteReady;
      // Only a successful write that carried the keep-aside request drops the flag. After a
      // failure the next write asks again, so the rejected file is not overwritten without its
      // copy.
      if (r == 1 && (slot->flags & kSaveRequestKeepAside) != 0) {
        s.flags &= ~kSaveFlagKeepRejected;
        // A file that was gone by then left nothing to keep.
        if (slot->aside_bytes >= 0) {
          ++s.counts.kept_aside;
          save_note_kept_aside(slot->aside_bytes, slot->aside_of);
        }
      }
      if (r == 2) {
        ++s.counts.writes_failed;
        save_note_write_failed(slot->write_fault);
        // One notice at a time: further failures are still counted and printed, but post nothing
        // until the shown one is answered.
        if ((s.flags & kSaveFlagErrorShown) == 0) {
          if (host.notice_post != nullptr) {
            host.notice_post(kSaveNoticeLayer, kSaveNoticeSlot, kSaveErrorText, kSaveNoticeParams, kSaveNoticeKind);
          }
          ++s.counts.notices;
          s.flags |= kSaveFlagErrorShown;
        }
      }
    }
  }
  // 4. A finished read.
  if (slot->state == kSaveSlotRead && s.load_state == kSaveLoadInFlight) {
    const i8 r = slot->result != 0 ? slot->result : save_io_poll_one(slot);
    if (r != 0) save_load_finished(r == 1);
  }
}

// Waits where save_poll would poll, and settles a write the same way but without a notice. A read
// in flight is waited for and its result dropped, since save_load_finished is not called. The
// disabled flag is set first so that no new save can begin.
void save_shutdown() {
  SaveSystem& s = g_save;
  s.flags |= kSaveFlagDisabled;
  if (s.slot == nullptr) return;
  if (s.slot->state == kSaveSlotWrite || s.slot->state == kSaveSlotRead) {
    const i8 r = save_io_wait(s.slot);
    if (s.slot->state == kSaveSlotWrite) {
      s.write_state = kSaveWriteReady;
      if (r == 2) {
        ++s.counts.writes_failed;
        save_note_write_failed(s.slot->write_fault);
      }
      if (r == 1 && (s.slot->flags & kSaveRequestKeepAside) != 0 && s.slot->aside_bytes >= 0) {
        ++s.counts.kept_aside;
        save_note_kept_aside(s.slot->aside_bytes, s.slot->aside_of);
      }
    }
  }
  s.slot->state = kSaveSlotIdle;
  save_request_release(s.slot);
  // With the pointer cleared, a later save_poll or save_shutdown returns before it reaches the
  // released slot.
  s.slot = nullptr;
}

// ---- What a load applies ----------------------------------------------------------------------------

void save_apply_volumes() {
  // Both factors stay at 1 unless song play is on top and supplies its own; the first scales cue
  // groups 0 and 1, the second group 2.
  f32 first = 1.0f;
  f32 second = 1.0f;
  const SaveHostOps& host = g_save_host_ops;
  if (host.song_play_on_top != nullptr && host.song_play_on_top() && host.song_play_factors != nullptr) {
    host.song_play_factors(&first, &second);
  }
  save_apply_volumes_with(first, second);
}

// Until a load has finished there are no steps: full volume (the zeroed
// block would read as silence).
void save_apply_volumes_with(f32 first, f32 second) {
  const SaveOptions& o = g_save.live_options;
  const bool steps = save_image_live() != nullptr;
  // Capped again because live_options can change after the load's clamp.
  const u32 music = !steps ? 10u : o.music_step > 10 ? 10u : o.music_step;
  const u32 effects = !steps ? 10u : o.effects_step > 10 ? 10u : o.effects_step;
  const SaveHostOps& host = g_save_host_ops;
  const f32 duck = host.music_duck != nullptr ? host.music_duck() : 1.0f;
  const f32 m = cue_volume_step_gain(music);
  const f32 e = cue_volume_step_gain(effects);
  // Groups 3 and 4 follow their step alone. With an effects gain of 0.8 and a first factor of 0.5,
  // groups 0 and 1 get 0.4 while group 3 keeps 0.8; the duck factor reaches group 2 only.
  cue_group_set_volume(0, e * first);
  cue_group_set_volume(1, e * first);
  cue_group_set_volume(2, m * duck * second);
  cue_group_set_volume(3, e);
  cue_group_set_volume(4, m);
}

void save_apply_margins() {
  const SaveHostOps& host = g_save_host_ops;
  u32 w = 0;
  u32 h = 0;
  if (host.back_buffer_size == nullptr || host.margins_set == nullptr || !host.back_buffer_size(&w, &h)) return;
  for (const MarginRow& row : g_save.live.margins) {
    // Only an exact size match counts and the first one wins; with no match the margins stay as
    // they are. A default row is 0 by 0, so it matches no real back buffer.
    if (row.width != w || row.height != h) continue;
    host.margins_set(row.left, row.top, row.right, row.bottom);
    ++g_save.counts.margins;
    return;
  }
}

void save_bindings_to_input() {
  // Replaces input's whole working block, so it must follow save_image_clamp, which bounds the key
  // words and the profile count.
  std::memcpy(&g_input_key_bindings, &g_save.live.keys, sizeof(KeyBindingBlock));
}

namespace {

// The first player's first device when it is a pad; the keyboard slot
// otherwise.
u32 save_first_player_slot() {
  const PlayerDevices& p = g_input_players[0];
  // The count is tested first because slots[0] says nothing when the player has no device.
  return p.count != 0 && p.slots[0] < kPadSlots ? p.slots[0] : kSlotKeyboard;
}

// The slot's pair into out; out is left as it was when no device answers.
void save_kind_ask(u32 slot, u8 out[2]) {
  bool guitar = false;
  bool flag = false;
  if (!input_slot_guitar_info(slot, &guitar, &flag)) return;
  out[0] = flag ? 1 : 0;
  out[1] = guitar ? 1 : 0;
}

}  // namespace

void save_controller_kind_begin() {
  SaveSystem& s = g_save;
  save_kind_ask(save_first_player_slot(), s.kind_begin);
  // kind_last starts equal to kind_begin, so a pad that gives no answer later compares as
  // unchanged.
  s.kind_last[0] = s.kind_begin[0];
  s.kind_last[1] = s.kind_begin[1];
  s.kind_noticed = 0;
  ++s.counts.kind_begins;
}

bool save_controller_kind_changed() {
  SaveSystem& s = g_save;
  ++s.counts.kind_checks;
  const u32 slot = save_first_player_slot();
  // With no pad as first device there is nothing to compare, so a switch to the keyboard is not
  // reported as a change.
  if (slot == kSlotKeyboard) return false;
  save_kind_ask(slot, s.kind_last);
  return s.kind_last[0] != s.kind_begin[0] || s.kind_last[1] != s.kind_begin[1];
}

// Reports the moment of change, not the state: checks giving no, yes, yes, no, yes return no, yes,
// no, no, yes. Going back to the starting kind arms it again.
bool save_controller_kind_noticed() {
  SaveSystem& s = g_save;
  const bool changed = save_controller_kind_changed();
  const bool noticed = changed && s.kind_noticed == 0;
  s.kind_noticed = changed ? 1 : 0;
  if (noticed) ++s.counts.kind_changes;
  return noticed;
}

// ---- Readers ------------------------------------------------------------------------------------

SaveImage* save_image_live() {
  const u8 state = g_save.load_state;
  // A failed load counts as live too, because the defaults are then in use; before and during the
  // load the result is null.
  return state == kSaveLoadDone || state == kSaveLoadFailed ? &g_save.live : nullptr;
}

i32 save_load_state() { return g_save.load_state; }

u8* save_key_block() {
  SaveImage* image = save_image_live();
  return image != nullptr ? reinterpret_cast<u8*>(&image->keys) : nullptr;
}

// On false the two outputs are left untouched, so the caller must test the result before reading
// them.
bool save_volume_steps(u8* music, u8* effects) {
  if (save_image_live() == nullptr) return false;
  *music = g_save.live_options.music_step;
  *effects = g_save.live_options.effects_step;
  return true;
}

u16 save_image_input_options() {
  const SaveImage* image = save_image_live();
  return image != nullptr ? image->option_flags : u16{0};
}

namespace {
// An offset as the latency screen shows it: nearest of (offset - 1/60) x 1000 ms.
i32 save_offset_ms(f32 offset) { return math_round_to_int((offset - 0.016666668f) * 1000.0f); }
}  // namespace

void save_line(char* out, u32 size) {
  const SaveSystem& s = g_save;
  // Shutdown leaves load_state alone, so the image is still there when save_wait_pending prints
  // this line. Steps and start count come from the image's options; changes held only in
  // live_options do not show.
  const SaveImage* image = save_image_live();
  std::snprintf(out, size,
                "zorvane: save: load state %u (%u bytes read), start count %u, writes %u (%u failed), saves collapsed "
                "%u, kept aside %u, notices %u (%u answered), margins %u, volumes %u/%u, offsets %i/%i, controller kinds "
                "begun %u, checked %u, changed %u",
                s.load_state, s.counts.bytes_read, image != nullptr ? image->options.start_count : 0u, s.counts.writes,
                s.counts.writes_failed, s.counts.collapsed, s.counts.kept_aside, s.counts.notices, s.counts.answered,
                s.counts.margins, image != nullptr ? u32{image->options.music_step} : 0u,
                image != nullptr ? u32{image->options.effects_step} : 0u,
                image != nullptr ? save_offset_ms(image->audio_offset) : 0,
                image != nullptr ? save_offset_ms(image->visual_offset) : 0, s.counts.kind_begins,
                s.counts.kind_checks, s.counts.kind_changes);
}
