/*
 * Brings up Steam, feeds its state to the rest of the game and silences the pads while the Steam
 * overlay is open. steam_startup fills g_steam_interfaces and the user and language part of
 * g_steam, and steam_overlay_register then clears the counters and hooks the overlay callback.
 * That callback only sets g_frame.overlay_open; steam_frame reads the flag, adds, renews or
 * removes the input blocker, and then runs the callbacks. The engine reaches these functions
 * through g_progress_link, which progress_link_install fills. steam_callbacks_unregister ends the
 * sequence.
 */
#include "game/progress/storefront.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "game/progress/board_ring.h"
#include "game/progress/achievements.h"
#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"
#include "platform/ui/ui.h"

SteamInterfaces g_steam_interfaces = {};
SteamState g_steam = {};

// A name's position is the language index handed to the engine, so the order must not change.
// English stands first because the lookup falls back to 0.
const char* const kSteamLanguageNames[kSteamLanguages] = {
    "english", "japanese", "french",  "spanish", "german",  "italian",   "dutch",  "portuguese",
    "russian", "koreana",  "tchinese", "finnish", "swedish", "danish", "norwegian", "polish"};

namespace {

// The storefront's language as the tests choose it: one of the names the
// game knows, exactly (a misspelt one would quietly run in English).
bool language_setting_ok(const char* value, std::string* why) {
  for (const char* name : kSteamLanguageNames) {
    if (std::strcmp(value, name) == 0) return true;
  }
  *why = "not a language the game knows";
  return false;
}
// The constant exists for its initialiser, which adds the rule during static initialisation. The
// list in the text is written out by hand and must follow kSteamLanguageNames.
const bool kLanguageRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_LANGUAGE", plat::SettingKind::kText,
     "english, japanese, french, spanish, german, italian, dutch, portuguese, russian, koreana, tchinese, finnish, "
     "swedish, danish, norwegian or polish",
     nullptr, 0, 0, language_setting_ok});

void steam_on_overlay(StoreCallback*, const void* payload) {
  // Reduced to 0 or 1 so that adding it below counts openings and not closings.
  const u8 active = static_cast<const GameOverlayActivated*>(payload)->active != 0 ? 1 : 0;
  g_frame.overlay_open = active;
  g_steam.overlay_opened += active;
  ++g_steam.callbacks_delivered;
}

StoreCallback g_overlay_callback = {steam_on_overlay, kCallbackGameOverlayActivated, 0};

}  // namespace

i32 steam_language_index(const char* name) {
  // Null and unknown names both give 0, the index of "english", so the result cannot tell a
  // fallback from a real match. "french" gives 2.
  if (name == nullptr) return 0;
  for (u32 i = 0; i < kSteamLanguages; ++i) {
    if (std::strcmp(name, kSteamLanguageNames[i]) == 0) return static_cast<i32>(i);
  }
  return 0;
}

i32 steam_language() { return g_steam.language; }

bool steam_startup() {
  plat::calllog_record("steam_startup");
  // On failure nothing has been stored yet: the interface pointers stay null and the user id and
  // language stay 0.
  if (!SteamAPI_Init()) {
    MessageBoxA(nullptr, "Steam must be running to play Zorvane. Please start it.", "Zorvane",
                MB_OK | MB_ICONERROR);
    return false;
  }
  SteamInterfaces& s = g_steam_interfaces;
  s.user = SteamUser();
  s.friends = SteamFriends();
  s.utils = SteamUtils();
  s.user_stats = SteamUserStats();
  s.remote_storage = SteamRemoteStorage();
  s.apps = SteamApps();
  const char* language = s.apps != nullptr ? s.apps->GetCurrentGameLanguage() : nullptr;
  g_steam.language = steam_language_index(language);
  // The name is cut to 15 characters and a NUL; a null pointer must not reach %s, so it becomes an
  // empty string.
  std::snprintf(g_steam.language_name, sizeof(g_steam.language_name), "%s", language != nullptr ? language : "");
  g_steam.user_id = s.user != nullptr ? s.user->GetSteamID() : 0;
  return true;
}

void steam_overlay_register() {
  plat::calllog_record("steam_overlay_register");
  // A provisional value, which steam_frame overwrites with the real log-on state.
  g_steam.logged_on = 1;
  g_steam.blocker_installed = 0;
  g_steam.ready = 1;
  g_steam.overlay_opened = 0;
  g_steam.blockers_installed = 0;
  g_steam.blockers_removed = 0;
  g_steam.callbacks_delivered = 0;
  // The registered flag keeps a second call from registering the same object twice.
  if (g_overlay_callback.registered == 0) SteamAPI_RegisterCallback(&g_overlay_callback, kCallbackGameOverlayActivated);
}

void steam_overlay_input_blocker(InputReceiver*, InputSnapshot* snapshot) {
  for (u32 s = 0; s < kPadSlots; ++s) {
    // Both states are cleared, not just the current one: a button held as the overlay opens would
    // otherwise differ between the two and look like a release.
    std::memset(&snapshot->pads[s].current, 0, sizeof(PadState));
    std::memset(&snapshot->pads[s].previous, 0, sizeof(PadState));
  }
}
static_assert(sizeof(PadState) == 184);

void steam_frame() {
  SteamState& st = g_steam;
  st.logged_on = g_steam_interfaces.user != nullptr && g_steam_interfaces.user->BLoggedOn() ? 1 : 0;
  if (g_frame.overlay_open != 0) {
    // The flag is set only when the receiver was added, so a failed add is tried again on the next
    // frame with a fresh record and claim.
    if (st.blocker_installed == 0) {
      st.blocker = InputReceiver{steam_overlay_input_blocker, nullptr, nullptr, 0};
      st.blocker_claim = input_claim(0, g_input_menu.root_claim, kSteamBlockerClaimCode);
      if (input_receiver_add(&st.blocker, st.blocker_claim, 0)) {
        st.blocker_index = st.blocker.index;
        st.blocker_installed = 1;
        ++st.blockers_installed;
      }
    }
    if (st.blocker_installed != 0) {
      // The claim lapses unless renewed every frame; the entry keeps the
      // renewed handle.
      st.blocker_claim = input_claim(st.blocker_claim, g_input_menu.root_claim, kSteamBlockerClaimCode);
      input_receiver_set_priority(&st.blocker, st.blocker_claim, 0);
      st.blocker_index = st.blocker.index;
    }
  } else if (st.blocker_installed != 0) {
    // From here the claim is no longer renewed, so it lapses by itself.
    input_receiver_remove(&st.blocker);
    st.blocker_installed = 0;
    ++st.blockers_removed;
  }
  // Callbacks run last, so an overlay change delivered here reaches the blocker on the next call.
  SteamAPI_RunCallbacks();
}

// The leaderboards' storefront layer is board_ring.cpp; statistics and
// achievements are achievements.cpp.

void steam_callbacks_unregister() {
  plat::calllog_record("steam_callbacks_unregister");
  if (g_overlay_callback.registered != 0) SteamAPI_UnregisterCallback(&g_overlay_callback);
  steam_board_ring_release();
  steam_stats_unregister();
  // The releases above run on every call, but the exit line is printed once per
  // steam_overlay_register.
  if (g_steam.ready == 0) return;
  g_steam.ready = 0;
  std::fprintf(stderr,
               "zorvane: store: language %s (index %d), user %" PRIu64
               ", overlay opened %u, blocker installed %u and removed %u, callbacks delivered %u"
               ", achievements set %u, stores %u (%u failed)\n",
               g_steam.language_name, g_steam.language, g_steam.user_id, g_steam.overlay_opened,
               g_steam.blockers_installed, g_steam.blockers_removed, g_steam.callbacks_delivered,
               g_steam_achievement_counts.set, g_steam_achievement_counts.stores,
               g_steam_achievement_counts.stores_failed);
}

char* steam_persona_to_ascii(char* out, const char* utf8) {
  const u8* p = reinterpret_cast<const u8*>(utf8);
  u32 n = 0;
  // Stops at 16 characters, which leaves the last byte of the destination for the NUL.
  while (n < kSteamPersonaBytes - 1 && *p != 0) {
    const u8 b = *p;
    u32 length = 1;
    if (b < 0x80) {
      out[n++] = static_cast<char>(b);
      ++p;
      continue;
    }
    if (b < 0xC0 || b >= 0xFE) {  // a stray continuation byte, 0xFE, 0xFF
      ++p;
      continue;
    }
    length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    // A sequence cut short by the end of the name ends the conversion.
    bool cut = false;
    // The scan stops at the first NUL, so it does not read beyond the name; without it, the
    // advance by length could step over the terminator.
    for (u32 k = 1; k < length && !cut; ++k) cut = p[k] == 0;
    if (cut) break;
    if ((b == 0xC2 || b == 0xC3) && p[1] >= 0x80 && p[1] <= 0xBF) {
      // C2 sequences carry their Latin-1 code in the second byte and C3 sequences lie 0x40 higher:
      // C3 A9 gives 0xE9. Any other sequence becomes a single underscore, whatever its length.
      out[n++] = static_cast<char>(b == 0xC2 ? p[1] : p[1] + 0x40);
    } else {
      out[n++] = '_';
    }
    p += length;
  }
  out[n] = '\0';
  return out + n;
}

void progress_link_install() {
  // The entries are matched to the fields by position, so their order must follow ProgressLink.
  // The assignment replaces the whole link, which is why the fields set by name come after it.
  g_progress_link = ProgressLink{steam_startup,          steam_overlay_register, steam_board_ring_init,
                                 steam_stats_register,   steam_board_pump,       steam_board_tick_timers,
                                 steam_frame,            steam_callbacks_unregister, save_io_start,
                                 save_io_poll,           save_io_stop,           save_image_input_options,
                                 save_volume_steps,      save_audio_offset,      save_visual_offset};
  g_progress_link.save_state = save_load_state;
  g_progress_link.saved_key_bindings = save_key_block;
  g_progress_link.save_write_begin = save_write_begin;
  g_progress_link.language_index = steam_language;
}
