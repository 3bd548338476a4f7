#pragma once
// The device-resource list: every record that holds device objects across
// loss and recreation links itself here and receives the device events.
// The pools, buffers, targets and rings built on it come with the
// resources issue.
#include "engine/core/types.h"

struct GpuResource;

// Device events in slot order; an empty slot does nothing.
struct GpuResourceOps {
  void (*destroyed)(GpuResource* r);  // 0: the device is gone; release everything
  void (*created)(GpuResource* r);    // 1: make again what slot 0 released
  void (*lost)(GpuResource* r);       // 2: release default-pool objects
  void (*reset)(GpuResource* r);      // 3: make them again and refill them
  void (*give_back)(GpuResource* r);  // 4: pooled records only
};

struct GpuResource {
  const GpuResourceOps* ops;
  GpuResource* next;  // circular, in creation order
  GpuResource* prev;
};

// Links at the end of the list, so events reach resources in creation order.
void gfx_resource_link(GpuResource* r);
void gfx_resource_unlink(GpuResource* r);

// Device-resource state: 0 live, 1 lost (default-pool objects released),
// 2 destroyed (everything released).
constexpr u8 kResourcesLive = 0;
constexpr u8 kResourcesLost = 1;
constexpr u8 kResourcesDestroyed = 2;

void gfx_resources_lost();
void gfx_resources_destroyed();
void gfx_resources_restored();
