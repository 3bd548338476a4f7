// Controller profiles kept in the save file: a stored image with a pad's and
// a guitar's profile loads into input's working block, the plugged devices
// take those profiles by model name, a model not seen before is added and
// written back in the file's byte layout (the stored ones byte for byte),
// and the prompts come from the stored masks.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/progress_link.h"
#include "engine/text/icons.h"
#include "game/progress/save_image.h"
#include "game/progress/save_io.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "platform/input/harness.h"
#include "tests/engine/input/fixture.h"
#include "tests/game/progress/save_fake_store.h"

namespace {

namespace h = plat::harness;
using savetest::fake;

constexpr u64 kProfilesUser = 0x0110000112345678ull;
// The icons the text layer holds here: fire on an XInput pad by its
// default mask (A, 27) and by the stored one (LB, 31); the guitar's fire by
// its default strum (52) and by the stored green fret (47).
constexpr u32 kProfileIcons[] = {27, 31, 47, 52};
constexpr u32 kFire = 2;

ControllerProfile stored_profile(const char* name, bool guitar, const u32 (&masks)[kInputControls]) {
  ControllerProfile p{};
  std::strncpy(p.device_name, name, sizeof(p.device_name) - 1);
  p.guitar_flag = guitar ? 1 : 0;
  std::memcpy(p.masks, masks, sizeof(p.masks));
  return p;
}

class SaveProfiles : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    h::clock_set_mode(plat::ClockMode::Virtual);
    rand_state_fixed_start(&g_frame.random);
    mark_ = mem_up_mark(&g_arena);
    savetest::fake_reset();
    save_io_set_storage(&savetest::kFakeOps);
    save_io_start();
    g_steam.user_id = kProfilesUser;
    g_save_host_ops = SaveHostOps{};
    link_ = g_progress_link;
    g_progress_link.save_state = save_load_state;
    g_progress_link.saved_key_bindings = save_key_block;
    g_progress_link.save_write_begin = save_write_begin;
    text_cache_init();
    for (const u32 n : kProfileIcons) text_icon_record(n)->name_hash = 0x1000u + n;
    g_input_profile_counts = InputProfileCounts{};
  }
  void TearDown() override {
    text_cache_reset();
    save_shutdown();
    save_io_stop();
    save_io_set_storage(nullptr);
    g_progress_link = link_;
    g_steam.user_id = 0;
    mem_up_restore(&g_arena, mark_);
    h::clock_set_mode(plat::ClockMode::Real);
    InputTest::TearDown();
  }
  void settle() {
    if (g_save.slot->state == kSaveSlotRead || g_save.slot->state == kSaveSlotWrite) save_io_wait(g_save.slot);
    save_poll();
  }
  // The stored file of an image, as a save writes it.
  static std::vector<u8> stored_file(SaveImage image) {
    const u32 size = kSaveBaseBytes + kSaveProfileBytes * image.keys.profile_count;
    image.crc = save_crc(&image, size);
    std::vector<u8> out(4 + 2 * size);
    EXPECT_EQ(save_scramble(&image, size, out.data(), save_user_value(kProfilesUser)), out.size());
    return out;
  }
  static std::vector<u8> file() {
    std::lock_guard<std::mutex> held(fake().lock);
    return fake().files[kSaveFileName];
  }
  static std::string prompt(u32 control) {
    char text[kPromptTextCapacity];
    input_prompt_for_control(control, false, text, sizeof(text));
    return text;
  }
  ProgressLink link_{};
  u8* mark_ = nullptr;
};

TEST_F(SaveProfiles, StoredProfilesAreAssignedByNameAndDriveThePrompts) {
  // Profile 0: a guitar whose fire (control 11 under the guitar flag) is
  // the green fret alone; profile 1: a pad whose fire is LB.
  u32 guitar_masks[kInputControls];
  std::memcpy(guitar_masks, kInputGuitarDefaultMasks, sizeof(guitar_masks));
  guitar_masks[11] = 0x20;
  u32 pad_masks[kInputControls];
  std::memcpy(pad_masks, kInputPadDefaultMasks, sizeof(pad_masks));
  pad_masks[kFire] = 0x100;
  SaveImage stored{};
  save_image_defaults(&stored);
  save_key_defaults(&stored);
  stored.keys.profile_count = 2;
  stored.keys.profiles[0] = stored_profile("XInput_Guitar", true, guitar_masks);
  stored.keys.profiles[1] = stored_profile("XInput_Gamepad", false, pad_masks);
  {
    std::lock_guard<std::mutex> held(fake().lock);
    fake().files[kSaveFileName] = stored_file(stored);
  }
  save_init();
  save_read_begin();
  // Before the image is in memory nothing is assigned. Plugged in: an
  // XInput pad and guitar, whose models the image knows, and a DirectInput
  // stick it does not.
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_connect(1, h::PadKind::Guitar6);
  h::di_attach(inputtest::di_device(1, 0x1234, 0x0001, "Plain Stick"));
  frames(2);
  input_profiles_assign();
  EXPECT_EQ(g_input_slot_profile[0], -1);
  settle();
  ASSERT_EQ(g_save.load_state, kSaveLoadDone);
  ASSERT_EQ(g_input_key_bindings.profile_count, 2u);
  const u32 writes = g_save.counts.writes;

  input_profiles_assign();
  EXPECT_EQ(g_input_slot_profile[0], 1) << "the pad takes the stored pad profile";
  EXPECT_EQ(g_input_slot_profile[1], 0) << "the guitar takes the stored guitar profile";
  EXPECT_EQ(g_input_slot_profile[4], 2) << "the stick gets the next one";
  EXPECT_EQ(g_input_key_bindings.profile_count, 3u);
  EXPECT_EQ(g_input_profile_counts.slots_assigned, 3u);
  EXPECT_EQ(g_input_profile_counts.made, 1u);

  // The file grows by one 216-byte profile that reads back as made; the
  // stored ones are kept byte for byte.
  settle();
  EXPECT_EQ(g_save.counts.writes, writes + 1);
  const std::vector<u8> written = file();
  ASSERT_EQ(written.size(), 4 + 2 * (kSaveBaseBytes + 3 * kSaveProfileBytes));
  SaveImage back{};
  u32 length = 0;
  ASSERT_TRUE(save_unscramble(written.data(), static_cast<u32>(written.size()), &back, sizeof(back),
                              save_user_value(kProfilesUser), &length));
  EXPECT_EQ(length, kSaveBaseBytes + 3 * kSaveProfileBytes);
  EXPECT_EQ(back.keys.profile_count, 3u);
  EXPECT_STREQ(back.keys.profiles[2].device_name, "Plain Stick");
  EXPECT_EQ(std::memcmp(back.keys.profiles[2].masks, kInputGenericDefaultMasks, sizeof(kInputGenericDefaultMasks)), 0);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(&back.keys.profiles[i], &stored.keys.profiles[i], sizeof(ControllerProfile)), 0) << i;
  }
  // The same devices again: nothing changed, nothing saved.
  input_profiles_assign();
  settle();
  EXPECT_EQ(g_save.counts.writes, writes + 1);
  EXPECT_EQ(g_input_profile_counts.slots_assigned, 3u);

  struct Case {
    u8 slot;
    const char* text;
    const char* what;
  };
  const Case cases[] = {
      {0, "<icon=#31>", "the pad's fire is the stored LB, not the default A (27)"},
      {1, "<icon=#47>", "the guitar's fire is the stored green fret, not the default strum (52)"},
  };
  for (const Case& c : cases) {
    bind_player(0, {c.slot});
    EXPECT_EQ(prompt(kFire), c.text) << c.what;
  }
  EXPECT_EQ(g_input_profile_counts.prompts_from_profiles, 2u);
  bind_player(0, {kSlotKeyboard});
  EXPECT_EQ(prompt(kFire).rfind("<icon=key_", 0), 0u) << "on the keyboard the key shows";
  EXPECT_EQ(g_input_profile_counts.prompts_from_keys, 1u);
}

}  // namespace
