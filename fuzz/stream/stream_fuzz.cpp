// Crunch textures from arbitrary bytes arriving through level streaming:
// an archive whose crunch entry holds the input's textures (type 8, each
// with its chain-size word resident) is written to the working folder,
// mounted and linked; the link lays the level group out and streams it
// through the staging ring into the decoder, and the swap takes it up.
// Streaming must end whatever the bytes say, never read or write outside
// the ring, the group's memory or the decoder's work area, and it must
// agree with the whole-file decode: the group arrives exactly when every
// texture fits its piece and decodes, and then each texture's memory holds
// the DDS header and the same blocks.
//
// Input: u32 position of the staging ring's first byte, then up to three
// textures, each {u32 chain-size word, u32 length, bytes} (a length past
// the input's end takes what is left).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/files.h"
#include "engine/assets/level.h"
#include "engine/assets/stream.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "engine/gfx/crunch/crunch.h"
#include "engine/gfx/crunch/crunch_format.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness_files.h"
#include "tools/archive/wad_writer.h"
#include "tools/database/adb_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr u32 kHashImages = 0x796B19CBu;  // type 8
constexpr u32 kMaxTextures = 3;
constexpr u32 kWordMask = 0x3FFFFFFFu;    // the chain size in the column-1 word
constexpr u64 kMaxChain = 4u << 20;
// Steps of the streaming machine before it counts as hung (each step
// waits for the file worker or the decoder at most a moment).
constexpr u32 kMaxUpdates = 2000000;

struct Texture {
  u32 word;
  Bytes bytes;
};

u32 read_u32(const uint8_t* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// The archive: the textures in a crunch entry cut into pieces, their words
// in the preloaded database's data.
int crn_entry = -1;

bool archive_of(const std::vector<Texture>& textures, Bytes* out) {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const int crn = w.add_entry({"crn", kWadEntryPieces, 1, 0, 16, 0});
  crn_entry = crn;
  const u32 images = c.data_file("images.bin", crn);
  const u32 sizes = c.data_file("image_sizes.bin");
  adbw::Table t;
  t.type_hash = kHashImages;
  std::vector<Bytes> files, words;
  for (const Texture& x : textures) {
    files.push_back(x.bytes);
    Bytes word(4);
    std::memcpy(word.data(), &x.word, 4);
    words.push_back(word);
    t.keys.push_back(0x30 + t.keys.size());
  }
  t.columns.push_back(c.column(images, files, false, 4));
  t.columns.push_back(c.column(sizes, words, true, 4));
  c.database().add_table(t);
  return c.finish() && w.build(out);
}

// What the whole-file decode makes of a texture's piece (its bytes and
// the padding up to the next piece), as streaming must: false when
// streaming must refuse it.
bool expected(const Texture& x, Bytes piece, Bytes* dxt) {
  if (piece.size() < kCrnSubmitBytes) return false;
  CrnTextureDesc desc{};
  const u32 level0 = crn_header_read(piece.data(), &desc);
  if (level0 == 0) return false;
  const u32 file_size = crn_be32(piece.data() + 6);
  const u64 chain = crn_dxt_chain_size(desc);
  const u64 memory = (u64{x.word & kWordMask} + kCrnDdsHeaderBytes + 3) & ~u64{3};
  if (file_size < level0 || file_size > piece.size() || chain + kCrnDdsHeaderBytes > memory) return false;
  static Bytes scratch(kCrnScratchSize);
  dxt->assign(chain, 0);
  return crn_decode_file(piece.data(), file_size, dxt->data(), dxt->size(), scratch.data());
}

std::string g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char folder[] = "/tmp/zv-fuzz-stream-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) std::abort();
  g_folder = folder;
  plat::harness::files_reset();
  plat::harness::file_latency(0, 0, 1);
  plat::harness::setting_override("XDG_DATA_HOME", (g_folder + "/data").c_str());
  core_platform_init();
  vfs_init();
  g_link_print = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const u32 ring_start = read_u32(data) % kStagingSize;
  std::vector<Texture> textures;
  for (size_t at = 4; at + 8 <= size && textures.size() < kMaxTextures;) {
    Texture x;
    x.word = read_u32(data + at);
    const size_t length = read_u32(data + at + 4);
    at += 8;
    const size_t n = length < size - at ? length : size - at;
    if (n == 0) break;
    x.bytes.assign(data + at, data + at + n);
    at += n;
    // A header that asks for a chain of more than 4 MiB only makes the run
    // slow (the decoder fills it from a few bytes): left out, as the crunch
    // target leaves out larger outputs.
    CrnTextureDesc desc{};
    if (n >= kCrnSubmitBytes && crn_header_read(x.bytes.data(), &desc) != 0 && crn_dxt_chain_size(desc) > kMaxChain) {
      return 0;
    }
    textures.push_back(x);
  }
  if (textures.empty()) return 0;
  Bytes archive;
  if (!archive_of(textures, &archive)) return 0;
  {
    std::ofstream out(g_folder + "/zorva.wad", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }

  u8* const mark = mem_up_mark(&g_arena);
  g_app_ops = nullptr;
  g_level_stream_flags = 0;
  g_level_scope = AssetScope{};
  dtype_registry_build();
  asset_stream_reset();
  g_app_phase = kAppPhaseBeforeMount;
  wad_mount();
  asset_link_level();
  if (g_link_report.outcome == LinkOutcome::Linked && g_asset_stream.record_count > 0) {
    g_asset_stream.written = g_asset_stream.consumed = ring_start;
    u32 updates = 0;
    while (g_app_phase != kAppPhaseGroupIn) {
      asset_stream_update();
      if (++updates == kMaxUpdates) __builtin_trap();  // streaming never ended
      Sleep(0);
    }
    // The pieces as the layout cut them: each texture up to the next, the
    // last one up to the entry's end.
    const WadFileEntry& entry = wad_files(&g_wad)[crn_entry];
    size_t left = entry.stored_length;
    bool all = true;
    std::vector<Bytes> dxt(textures.size());
    for (size_t i = 0; i < textures.size(); ++i) {
      const size_t length = i + 1 < textures.size() ? (textures[i].bytes.size() + 3) & ~size_t{3} : left;
      if (length > left) __builtin_trap();
      Bytes piece = textures[i].bytes;
      piece.resize(length, 0);
      left -= length;
      all = expected(textures[i], piece, &dxt[i]) && all;
    }
    // A group whose block does not fit the arena is not streamed at all.
    if (g_asset_stream.refused_blocks != 0) all = false;
    const bool arrived = g_asset_stream.totals.failed_groups == 0 && g_asset_stream.refused_blocks == 0;
    if (arrived != all) __builtin_trap();
    for (u32 i = 0; arrived && i < textures.size(); ++i) {
      RecordRef r;
      TypeTable* t = &g_level_database->tables.get(g_level_database->table_count)[0];
      if (!dtype_record(t, 0, i, &r) || !r.has(0, kCrnDdsHeaderBytes + dxt[i].size())) __builtin_trap();
      if (std::memcmp(r.data, "DDS ", 4) != 0) __builtin_trap();
      if (std::memcmp(r.data + kCrnDdsHeaderBytes, dxt[i].data(), dxt[i].size()) != 0) __builtin_trap();
    }
  }
  // The run's streaming line is for a program's end, not for every input.
  g_asset_stream.totals = {};
  asset_stream_shutdown();
  asset_level_shutdown();
  wad_wait_io();
  g_wad = WadArchive{};
  g_level_scope = AssetScope{};
  g_asset_stream = AssetStreamState{};
  adb_reset();
  mem_up_restore(&g_arena, mark);
  return 0;
}
