#pragma once
// The opening credits' content in the generated archive: the rig that
// flies over the play field (part 0 its hull, parts 1-7 the pieces it
// shows as it breaks apart), the small object the path groups fly, both
// found through model links (type 44) under the opening's keys; the rig's
// collision solid in its key space (the shots hit its hull); and the
// camera track of the opening's third act. Rule "opening" checks them and
// the joke block's height against the time the roll must stop.
#include <cstdint>
#include <string>
#include <vector>

#include "game/content/joke_credits.h"
#include "game/content/opening_keys.h"
#include "tools/content/collision_content.h"
#include "tools/content/model_content.h"
#include "tools/content/scene_content.h"

namespace content {

constexpr uint32_t kOpeningFamily = 0x4F504E47u;  // "OPNG"
constexpr uint32_t kOpeningRigName = 0x52494730u;  // "RIG0"
constexpr uint32_t kOpeningObjectName = 0x4F424A30u;  // "OBJ0"
// The keys the opening looks its content up by: game/content/opening_keys.h.
constexpr uint64_t kOpeningTrackWordsKey = 0x43414D5452000010ull;
constexpr uint32_t kOpeningRigParts = 8;
// The rig's hull, half extents in model space (its length along z).
constexpr float kOpeningHullHalf[3] = {3.0f, 2.0f, 9.0f};

ModelContentSet opening_model_content();
CollisionContent opening_rig_collision();
CameraTrackContent opening_track();

// When the joke block's roll stops for its estimated height, and the
// window it must stop in: after act 6 begins (13.7 s into act 5) and no
// later than it has eased the clock to rest (about 0.2 s after). The
// string generator holds the estimate to the block's real layout (rule
// "joke-block", tools/strings).
constexpr float kJokeStopWanted = kJokeRollStop;
constexpr float kJokeStopSlack = kJokeRollStopSlack;

// False (with the failures, rule "opening") when the writer's checks fail,
// the rig has fewer than eight parts, the object is missing, the rig's
// solid is not closed or does not cover the hull, the track has no keys or
// its words do not decode to its keys, or the joke block's mark-up does not
// fit or stops outside its window.
bool check_opening_content(const ModelContentSet& set, const CollisionContent& rig, const CameraTrackContent& track,
                           std::string* error);

// The description's lines: the models, their links, the rig's solid and
// shape list and link, and the track's two tables.
std::string opening_content_description(const ModelContentSet& set, const CollisionContent& rig,
                                        const CameraTrackContent& track);

}  // namespace content
