// Controller profiles and prompt maps: which pad bits drive each control
// for every controller model the player has plugged in, found by the
// model's name and kept with the save image, and the icon each pad bit
// shows in prompts.
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/progress_link.h"
#include "engine/input/internal.h"

// Gives connected pads a button-mask profile and an icon map, and keeps the profiles in step with
// the save image. input_profiles_assign does this in one pass: it repairs the binding block, finds
// or makes a profile by device name, records it with its row and prompt map, then copies the block
// out if it changed. The masks here only seed a new profile. The prompt maps read as zeros,
// meaning no icon, until input_prompt_maps_build has run.
const u32 kInputPadDefaultMasks[kInputControls] = {
    0x08000001, 0x04000002, 0x20,  0xC0,       0x410,      0x0,  0x10, 0x80,   0x40, 0x20, 0x400,
    0x3,        0x100,      0xA00, 0x01000004, 0x02000008, 0x20, 0x80, 0x1000, 0x40, 0x10,
};
const u32 kInputGuitarDefaultMasks[kInputControls] = {
    0x08000001, 0x04000002, 0x20,   0x20000000, 0x80,       0x20000, 0x20, 0x80,   0x10, 0x40, 0x100,
    0x3,        0x20000000, 0x2000, 0x01000004, 0x02000008, 0x20,    0x80, 0x1000, 0x10, 0x40,
};
const u32 kInputGenericDefaultMasks[kInputControls] = {
    0x08000001, 0x04000002, 0x10,  0x20,       0x40,       0x0,  0x10, 0x20,   0x40, 0x80, 0x100,
    0x3,        0x200,      0x400, 0x01000004, 0x02000008, 0x10, 0x20, 0x1000, 0x40, 0x80,
};
// Maps a control to the entry of a guitar profile's masks that its prompt is read from. Only
// controls 2, 3 and 4 move, to 11, 12 and 13; by default control 2 then shows the top bit of 0x3,
// which is bit 1.
const u8 kInputGuitarRemap[kInputControls] = {0,  1,  11, 12, 13, 5,  6,  7,  8,  9, 10,
                                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

u8 g_input_button_maps[kButtonMaps][kButtonMapBytes] = {};
const u8* g_input_slot_prompt_map[kPadSlots] = {};
u8 g_input_profile_rows[kInputProfiles] = {};
u8 g_input_profile_hold = 0;
InputProfileCounts g_input_profile_counts = {};

namespace {

struct PromptEntry {
  u8 index;
  u8 icon;
};

// Pairs of pad bit and icon number. Bits left out stay 0 in the built map, which prompt code takes
// as no icon and answers with other text.
constexpr PromptEntry kSet0[] = {{0, 24},  {1, 21},  {2, 22},  {3, 23},  {4, 11},  {5, 9},   {6, 10},
                                 {7, 8},   {8, 14},  {9, 16},  {10, 15}, {11, 17}, {12, 12}, {13, 13},
                                 {14, 18}, {15, 19}, {32, 20}, {33, 25}, {34, 26}};
constexpr PromptEntry kSet1[] = {{0, 42},  {1, 39},  {2, 40},  {3, 41},  {4, 37},  {5, 27},  {6, 36},
                                 {7, 28},  {8, 31},  {9, 45},  {10, 32}, {11, 46}, {12, 35}, {13, 29},
                                 {14, 33}, {15, 34}, {16, 30}, {32, 38}, {33, 43}, {34, 44}};
constexpr PromptEntry kSet2[] = {{0, 180}, {1, 177}, {2, 178},  {3, 179},  {4, 168},  {5, 182},  {6, 164}, {7, 181},
                                 {8, 165}, {9, 174}, {10, 166}, {11, 173}, {12, 169}, {32, 176}, {33, 25}, {34, 26}};
constexpr PromptEntry kSet3[] = {{0, 180},  {1, 177},  {2, 178},  {3, 179}, {4, 171},  {5, 165},
                                 {6, 172},  {7, 164},  {8, 167},  {9, 174}, {10, 170}, {11, 175},
                                 {12, 169}, {13, 168}, {32, 176}, {33, 25}, {34, 26}};
// Set 5 also gives pad bits 4..23 the icons 181..200 (filled in the build).
constexpr PromptEntry kSet5[] = {{0, 42}, {1, 39}, {2, 40}, {3, 41}, {32, 38}, {33, 43}, {34, 44}};
constexpr PromptEntry kGuitarOverrides[] = {{0, 52},  {1, 52},  {4, 49},  {5, 47},  {6, 50},  {7, 48},
                                            {8, 51},  {17, 53}, {18, 47}, {19, 48}, {20, 49}, {21, 50},
                                            {22, 51}, {28, 54}, {29, 54}, {31, 53}};

// Writes only the listed entries, so the caller clears the map first; indexes are not checked and
// must be below kPromptEntries.
template <size_t N>
void fill(u8* map, const PromptEntry (&entries)[N]) {
  for (const PromptEntry& e : entries) map[e.index] = e.icon;
}

constexpr u32 kMaxProfileName = 127;

i32 save_state() { return g_progress_link.save_state != nullptr ? g_progress_link.save_state() : 0; }

u8* saved_key_bindings() {
  return g_progress_link.saved_key_bindings != nullptr ? g_progress_link.saved_key_bindings() : nullptr;
}

// The block may come from an old or damaged save image: a count above the
// eight profiles reads as eight, and a name without its NUL is cut at 127
// characters.
void key_bindings_sanitize() {
  KeyBindingBlock& b = g_input_key_bindings;
  if (b.profile_count > kInputProfiles) b.profile_count = kInputProfiles;
  for (ControllerProfile& p : b.profiles) p.device_name[kMaxProfileName] = '\0';
}

// The model name of a connected slot's device, or null.
const char* slot_device_name(u32 slot, i32 row) {
  // Slots 4 to 6 read DirectInput records 0 to 2 and use the product's own name. Other slots take
  // the name of their table row, so two pads of the same row share one profile.
  if (slot >= 4 && slot < 7) {
    const DinputRecordView r = input_dinput_record(slot - 4);
    return r.in_use ? r.product_name : nullptr;
  }
  return kDeviceTypes[row].name;
}

// name_length must be at most 127: the copy adds no NUL and relies on the cleared block to end the
// name.
void profile_make(ControllerProfile* p, const char* name, u32 name_length, u32 row) {
  std::memset(p, 0, sizeof(*p));
  std::memcpy(p->device_name, name, name_length);
  const bool guitar = row >= 5 && row <= 9;
  p->guitar_flag = guitar ? 1 : 0;
  // Row 0 gets the generic masks, rows 5 to 9 the guitar ones and the rest the pad ones.
  const u32* masks = row == 0 ? kInputGenericDefaultMasks : guitar ? kInputGuitarDefaultMasks : kInputPadDefaultMasks;
  std::memcpy(p->masks, masks, sizeof(p->masks));
}

i32 profile_find_or_make(const char* name, u32 row) {
  // Names are kept cut to 127 characters, so a longer model name is
  // matched in the form it is kept in.
  const u32 length = static_cast<u32>(strnlen(name, kMaxProfileName));
  KeyBindingBlock& b = g_input_key_bindings;
  for (u32 i = 0; i < b.profile_count; ++i) {
    const char* kept = b.profiles[i].device_name;
    if (std::strlen(kept) == length && std::memcmp(kept, name, length) == 0) return static_cast<i32>(i);
  }
  ++g_input_profile_counts.made;
  u32 index = b.profile_count;
  // A new profile is appended while there is room; a full block gives up one of its eight profiles
  // at random, and that model's bindings are lost.
  if (index < kInputProfiles) {
    ++b.profile_count;
  } else {
    index = rand_next_u32(&g_frame.random) & 7;
  }
  profile_make(&b.profiles[index], name, length, row);
  return static_cast<i32>(index);
}

}  // namespace

// Builds the plain sets before the guitar maps, because those copy icons from sets 0, 1 and 3.
void input_prompt_maps_build() {
  std::memset(g_input_button_maps, 0, sizeof(g_input_button_maps));
  fill(g_input_button_maps[0], kSet0);
  fill(g_input_button_maps[1], kSet1);
  fill(g_input_button_maps[2], kSet2);
  fill(g_input_button_maps[3], kSet3);
  fill(g_input_button_maps[5], kSet5);
  for (u32 bit = 4; bit < 24; ++bit) g_input_button_maps[5][bit] = static_cast<u8>(177 + bit);
  // Guitar kinds -1..2: the override where it has an icon, else kind 0 on
  // set 0, kind 1 on set 1, kind 2 on set 3; kind -1 has no base.
  u8 overrides[kPromptEntries] = {};
  fill(overrides, kGuitarOverrides);
  const i32 bases[4] = {-1, 0, 1, 3};
  for (u32 k = 0; k < 4; ++k) {
    u8* map = g_input_button_maps[kPromptGuitarMapBase - 1 + k];
    for (u32 e = 0; e < kPromptEntries; ++e) {
      // For kind 0, bit 0 takes the override 52 over set 0's 24, while bit 2 has no override and
      // keeps 22. For kind -1, bit 2 stays 0.
      map[e] = overrides[e] != 0 ? overrides[e] : bases[k] >= 0 ? g_input_button_maps[bases[k]][e] : 0;
    }
  }
}

u8* input_button_map_get(u32 n) { return n < kButtonMaps ? g_input_button_maps[n] : nullptr; }

const u8* input_prompt_map_for_row(u32 row) {
  if (row >= kDeviceTypeRows) return nullptr;
  const DeviceType& t = kDeviceTypes[row];
  // Prompt set 4 does not name a map here but sends the row to a guitar map chosen by kind; kind
  // -1 lands one map before the base.
  if (t.prompt_set != 4) return g_input_button_maps[t.prompt_set];
  return g_input_button_maps[kPromptGuitarMapBase + t.guitar_kind];
}

bool input_single_player_on_pad() {
  const PlayerDevices& one = g_input_players[0];
  return g_input_players[1].count == 0 && one.count != 0 && one.slots[0] < kSlotKeyboard;
}

void input_profiles_assign() {
  if (save_state() < 2) return;
  if (g_input_profile_hold != 0) {
    --g_input_profile_hold;
    return;
  }
  if (input_single_player_on_pad()) input_dinput_hold_rescans(1);
  // Must come before the search, which uses the count as its loop limit and runs strlen over the
  // names.
  key_bindings_sanitize();
  for (u32 i = 0; i < g_pad_connected.count; ++i) {
    const u32 slot = g_pad_connected.slots[i];
    const i32 row = input_slot_device_type(slot);
    // A slot with no known type or name is passed over and keeps the profile and prompt map it
    // had.
    if (row < 0) continue;
    const char* name = slot_device_name(slot, row);
    if (name == nullptr) continue;
    const i32 profile = profile_find_or_make(name, static_cast<u32>(row));
    if (g_input_slot_profile[slot] != profile) ++g_input_profile_counts.slots_assigned;
    g_input_slot_profile[slot] = static_cast<i8>(profile);
    g_input_profile_rows[profile] = static_cast<u8>(row);
    g_input_slot_prompt_map[slot] = input_prompt_map_for_row(static_cast<u32>(row));
  }
  input_save_bindings_if_changed();
}

void input_profiles_line(char* out, u32 size) {
  const InputProfileCounts& c = g_input_profile_counts;
  // Cut here as well, because the line may be asked for before a pass has sanitized the block.
  const u32 kept = g_input_key_bindings.profile_count < kInputProfiles ? g_input_key_bindings.profile_count : kInputProfiles;
  std::snprintf(out, size,
                "zorvane: input profiles: %u kept, %u slots assigned (%u made), prompts %u from profiles, %u from keys",
                kept, c.slots_assigned, c.made, c.prompts_from_profiles, c.prompts_from_keys);
}

// Compares the whole block byte for byte with the saved copy, so an unchanged pass starts no
// write. Returns true when the copy was updated, even if no write hook is set.
bool input_save_bindings_if_changed() {
  u8* saved = saved_key_bindings();
  if (saved == nullptr) return false;
  if (std::memcmp(saved, &g_input_key_bindings, sizeof(KeyBindingBlock)) == 0) return false;
  std::memcpy(saved, &g_input_key_bindings, sizeof(KeyBindingBlock));
  if (g_progress_link.save_write_begin != nullptr) g_progress_link.save_write_begin();
  return true;
}
