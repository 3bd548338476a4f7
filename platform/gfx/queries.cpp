// Occlusion queries of the Direct3D 9 stand-in. A query counts the draws
// made between its BEGIN and END; its answer is ready a scripted number of
// Presents after the END (1 by default, or never) and is a scripted function
// of those draws (their primitives by default). A query made before its
// device was lost, removed or reset answers D3DERR_DEVICELOST for ever, as
// the real interface does, so code that keeps queries across a loss is seen.
#include <cstring>

#include "platform/common/violations.h"
#include "platform/gfx/internal.h"

namespace plat::gfx {

using harness::GfxCall;

Query::Query(Device* owner, D3DQUERYTYPE type) : delay(world().query_delay), type_(type) {
  loss_count_ = owner->loss_count();
  track(this, Kind::Query, owner, false);
}

ULONG Query::AddRef() { return ++refs; }

ULONG Query::Release() {
  // The device forgets it as an open query when it goes (unbind).
  if (!child_release_last(*this, static_cast<IDirect3DQuery9*>(this), "query")) return refs;
  delete this;
  return 0;
}

void Query::count_draw(UINT primitives, uint64_t pixels) {
  ++bracketed_.draws;
  bracketed_.primitives += primitives;
  bracketed_.pixels += pixels;
}

HRESULT Query::Issue(DWORD flags) {
  if (device == nullptr) {
    violation("gfx.object.stale", "Issue on a query of a released device");
    return record(GfxCall::Issue, id, D3DERR_INVALIDCALL);
  }
  if (loss_count_ != device->loss_count()) return record(GfxCall::Issue, id, D3DERR_DEVICELOST);
  if ((flags & D3DISSUE_BEGIN) != 0) {
    // A second BEGIN starts the count again.
    if (phase_ != Phase::Open) device->query_opened(this);
    phase_ = Phase::Open;
    bracketed_ = harness::GfxQueryDraws{0, 0, 0};
    rasterised_ = world().raster_frame(world().presents_shown + 1);
    return record(GfxCall::Issue, id, S_OK, flags);
  }
  if ((flags & D3DISSUE_END) != 0) {
    if (phase_ != Phase::Open) {
      violation("gfx.query.end_without_begin", "Issue(END) of a query that was not begun");
      bracketed_ = harness::GfxQueryDraws{0, 0, 0};
    } else {
      device->query_closed(this);
    }
    phase_ = Phase::Ended;
    ended_at_ = device->present_count();
    return record(GfxCall::Issue, id, S_OK, flags);
  }
  violation("gfx.query.invalid", "Issue without BEGIN or END");
  return record(GfxCall::Issue, id, D3DERR_INVALIDCALL, flags);
}

HRESULT Query::GetData(void* data, DWORD size, DWORD) {
  if (device == nullptr) {
    violation("gfx.object.stale", "GetData on a query of a released device");
    return record(GfxCall::GetData, id, D3DERR_INVALIDCALL);
  }
  if (loss_count_ != device->loss_count()) return record(GfxCall::GetData, id, D3DERR_DEVICELOST);
  if (phase_ == Phase::Open) {
    violation("gfx.query.data_while_open", "GetData of a query between its BEGIN and END");
    return record(GfxCall::GetData, id, D3DERR_INVALIDCALL);
  }
  if (phase_ == Phase::Idle || delay == harness::kGfxQueryNever || device->present_count() - ended_at_ < delay) {
    return record(GfxCall::GetData, id, S_FALSE);
  }
  if (data != nullptr && size > 0) {
    if (size < sizeof(DWORD)) return record(GfxCall::GetData, id, D3DERR_INVALIDCALL);
    const World& w = world();
    // Rasterised: the pixels that passed; not: the primitives drawn.
    const DWORD count = w.query_count ? w.query_count(bracketed_)
                        : rasterised_ ? static_cast<DWORD>(bracketed_.pixels)
                                      : bracketed_.primitives;
    std::memcpy(data, &count, sizeof(count));
  }
  return record(GfxCall::GetData, id, S_OK);
}

}  // namespace plat::gfx

namespace plat::harness {

void gfx_script_queries(uint32_t delay, std::function<DWORD(const GfxQueryDraws&)> count) {
  plat::gfx::World& w = plat::gfx::world();
  w.query_delay = delay;
  w.query_count = std::move(count);
}

void gfx_query_delay(IDirect3DQuery9* query, uint32_t delay) {
  if (query != nullptr) static_cast<plat::gfx::Query*>(query)->delay = delay;
}

}  // namespace plat::harness
