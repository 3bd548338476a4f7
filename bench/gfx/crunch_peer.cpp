// The public crunch decoder, alone in this unit: it is built with NDEBUG
// (its debug assertions cast pointers to 32 bits) and with warnings off, so
// nothing of ours shares its settings. The benchmark calls it only through
// crunch_peer_decode.
#include <cstdlib>
#include <cstring>

#include "crn_decomp.h"
#include "bench/gfx/crunch_peer.h"

bool crunch_peer_decode(const void* data, unsigned size, const CrunchPeerLevel* levels, unsigned level_count) {
  crnd::crnd_unpack_context context = crnd::crnd_unpack_begin(data, size);
  if (context == nullptr) return false;
  bool ok = true;
  for (unsigned l = 0; l < level_count && ok; ++l) {
    void* faces[6];
    for (unsigned f = 0; f < 6; ++f) faces[f] = levels[l].faces[f];
    ok = crnd::crnd_unpack_level(context, faces, levels[l].bytes, 0, l);
  }
  crnd::crnd_unpack_end(context);
  return ok;
}
