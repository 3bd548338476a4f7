/*
 * Turns a level's effect template into the shell descriptor the pools read, widening its 32-bit
 * arena references into real pointers. Head and spheres are copied as they are; references that
 * resolve to nothing become null slots.
 */
#include "game/modes/template_shells.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/fx/fx_pools.h"

TemplateShellCounts g_template_shell_counts{};

namespace {

constexpr u64 kTemplateHead = 32;
constexpr u64 kTemplateSphere = 16;
constexpr u64 kTemplateRef = 4;
constexpr u64 kTemplateModelBytes = 64;  // a model's main record

}  // namespace

const u8* template_shells(const u8* record, u64 bytes) {
  if (record == nullptr || bytes < kTemplateHead || record[0] == 0) return kFxNoShells;
  const u32 n = record[0];
  // Three shells need 32 + 20 * 3 = 92 bytes; a shorter record would be read past its end.
  if (bytes < kTemplateHead + (kTemplateSphere + kTemplateRef) * n) {
    ++g_template_shell_counts.refused;
    return kFxNoShells;
  }
  // With 8-byte pointers three shells take 32 + 48 + 24 = 104 bytes, so the copy cannot be made in
  // place.
  const u64 size = kTemplateHead + kTemplateSphere * n + sizeof(const void*) * n;
  auto* out = static_cast<u8*>(mem_up_try(&g_arena, size, 16));
  if (out == nullptr) {
    ++g_template_shell_counts.refused;
    return kFxNoShells;
  }
  std::memcpy(out, record, kTemplateHead + kTemplateSphere * n);
  const u8* refs = record + kTemplateHead + kTemplateSphere * n;
  for (u32 i = 0; i < n; ++i) {
    ArenaRef<u8> ref{};
    std::memcpy(&ref.offset, refs + kTemplateRef * i, sizeof(ref.offset));
    // A reference outside the arena names no model.
    const void* model = ref.none() ? nullptr : ref.get(kTemplateModelBytes);
    std::memcpy(out + kTemplateHead + kTemplateSphere * n + sizeof(model) * i, &model, sizeof(model));
    if (model != nullptr) ++g_template_shell_counts.models;
  }
  ++g_template_shell_counts.templates;
  g_template_shell_counts.shells += n;
  return out;
}
