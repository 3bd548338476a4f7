#pragma once
// Storefront stand-in over a local store in $XDG_DATA_HOME/Zorvane/store/.
//
// `profile` holds the user's identity, made once and never replaced: an
// unreadable profile makes start-up fail and name the file, since a new
// user id would stop an old save from unscrambling. An advisory lock on
// `lock` keeps a second game out. The game language comes from
// ZORVANE_LANGUAGE, else the locale (fr, es, de, it), else "english". The
// user starts logged on with the overlay closed; the input script's `store`
// target opens and closes the overlay and logs the user off and on.
//
// Callbacks are delivered only inside SteamAPI_RunCallbacks, on its
// caller's thread, one call after the event. Registering twice,
// unregistering what is not registered, running callbacks from a second
// thread or from inside a callback, and calls after shut-down (other than
// unregistering) are rule violations.
#include "platform/common/types.h"

bool SteamAPI_Init();
void SteamAPI_Shutdown();
void SteamAPI_RunCallbacks();

// Writes a small text dump of the crash into the store's "dumps" folder.
// Async-signal-safe: the crash path calls it from a fatal-signal handler.
void SteamAPI_WriteMiniDump(uint32_t exception_code, void* exception_info, uint32_t build_id);

// A callback object: its handler, run with the event's payload.
struct StoreCallback {
  void (*run)(StoreCallback* self, const void* payload);
  int id;
  uint8_t registered;
};
void SteamAPI_RegisterCallback(StoreCallback* callback, int id);
void SteamAPI_UnregisterCallback(StoreCallback* callback);

// Callback 331's payload.
constexpr int kCallbackGameOverlayActivated = 331;
struct GameOverlayActivated {
  uint8_t active;
};

// ---- Call results (store_boards.cpp) ----------------------------------------------------------
// An asynchronous call returns a call handle (0: the call was refused); its
// result object, registered to that handle, runs once inside
// SteamAPI_RunCallbacks, by default one call later. `io_failure` set: the
// payload holds nothing. Registering an object that is registered, and
// unregistering one from a handle it is not registered to, are violations.
using SteamAPICall = uint64_t;
using SteamLeaderboard = uint64_t;
using SteamLeaderboardEntries = uint64_t;
struct StoreCallResult {
  void (*run)(StoreCallResult* self, const void* payload, bool io_failure);
  int id;
  SteamAPICall call;
  uint8_t registered;
};
void SteamAPI_RegisterCallResult(StoreCallResult* result, SteamAPICall call);
void SteamAPI_UnregisterCallResult(StoreCallResult* result, SteamAPICall call);

constexpr int kCallbackLeaderboardFindResult = 1104;
constexpr int kCallbackLeaderboardScoresDownloaded = 1105;
constexpr int kCallbackLeaderboardScoreUploaded = 1106;
constexpr int kLeaderboardSortAscending = 1;
constexpr int kLeaderboardSortDescending = 2;
constexpr int kLeaderboardDisplayNumeric = 1;
constexpr int kLeaderboardUploadKeepBest = 1;
constexpr int kLeaderboardRequestGlobal = 0;
constexpr int kLeaderboardRequestAroundUser = 1;
constexpr int kLeaderboardRequestFriends = 2;
constexpr int kFriendFlagAll = 0xFFFF;

struct LeaderboardFindResult {
  SteamLeaderboard board;
  uint8_t found;
};
struct LeaderboardScoresDownloaded {
  SteamLeaderboard board;
  SteamLeaderboardEntries entries;
  int32_t count;
};
struct LeaderboardScoreUploaded {
  uint8_t success;
  SteamLeaderboard board;
  int32_t score;
  uint8_t changed;
  int32_t rank_new;       // 1-based
  int32_t rank_previous;  // 0: none
};
struct LeaderboardEntry {
  uint64_t user;
  int32_t global_rank;
  int32_t score;
  int32_t detail_count;
};

// The six interfaces. User and Apps answer; the other four are the objects
// the later storefront services hang their calls on.
struct ISteamUser {
  bool BLoggedOn();
  uint64_t GetSteamID();
};
struct ISteamApps {
  const char* GetCurrentGameLanguage();
};
struct ISteamFriends {
  const char* GetPersonaName();
  // The `friends` file's count (flags ignored: every friend).
  int GetFriendCount(int flags);
  // A friend's, a seeded player's or the user's own persona; "" unknown.
  const char* GetFriendPersonaName(uint64_t user);
};
struct ISteamUtils {
  uint32_t GetAppID();
};
struct ISteamUserStats {
  // Leaderboards (store_boards.cpp): each call answers through a call result.
  SteamAPICall FindOrCreateLeaderboard(const char* name, int sort, int display);
  SteamAPICall UploadLeaderboardScore(SteamLeaderboard board, int method, int32_t score, const int32_t* details,
                                      int detail_count);
  SteamAPICall DownloadLeaderboardEntries(SteamLeaderboard board, int request, int start, int end);
  // Only inside the 1105 result handler of `entries`.
  bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries entries, int index, LeaderboardEntry* entry,
                                     int32_t* details, int detail_max);
  int GetLeaderboardEntryCount(SteamLeaderboard board);
  // Statistics and achievements. The statistics arrive one RunCallbacks
  // call after RequestCurrentStats (callback 1101); before that, and for a
  // name the app does not list (`app`: ACH_0 to ACH_20), GetAchievement and
  // SetAchievement answer false. StoreStats writes the achieved names to the
  // store's `achievements` file, then delivers 1102 and one 1103 per name
  // stored for the first time.
  bool RequestCurrentStats();
  bool GetAchievement(const char* name, bool* achieved);
  bool SetAchievement(const char* name);
  bool StoreStats();
};
// The statistics callbacks' payloads and the results they carry.
constexpr int kCallbackUserStatsReceived = 1101;
constexpr int kCallbackUserStatsStored = 1102;
constexpr int kCallbackUserAchievementStored = 1103;
constexpr int32_t kStoreResultOk = 1;
constexpr int32_t kStoreResultFail = 2;
constexpr int32_t kStoreResultInvalidParam = 8;  // the statistics were rejected: read them again
struct UserStatsReceived {
  uint64_t game_id;
  int32_t result;
  uint64_t user_id;
};
struct UserStatsStored {
  uint64_t game_id;
  int32_t result;
};
struct UserAchievementStored {
  uint64_t game_id;
  char name[128];
};
// The cloud files, in the store's "cloud" folder. Callable from any
// thread (one lock). A name with a separator, an empty name or one
// starting with "." is refused, as is a write that would take the files
// over the quota. Every write goes to a temporary file that is flushed and
// renamed over the file, then the folder is flushed: a write that fails
// before the rename keeps the old file and returns false.
struct ISteamRemoteStorage {
  bool FileWrite(const char* name, const void* data, int32_t bytes);
  // Reads up to `bytes` bytes from the start; the count read, 0 on failure.
  int32_t FileRead(const char* name, void* data, int32_t bytes);
  // The file's size; 0 when it does not exist.
  int32_t GetFileSize(const char* name);
  // True when the file exists (an empty one too).
  bool FileExists(const char* name);
};
// The cloud quota: all cloud files together.
constexpr int64_t kStoreCloudQuota = 1 << 20;

ISteamUser* SteamUser();
ISteamFriends* SteamFriends();
ISteamUtils* SteamUtils();
ISteamUserStats* SteamUserStats();
ISteamRemoteStorage* SteamRemoteStorage();
ISteamApps* SteamApps();
