#pragma once
// A set piece's collision shapes posed where its part stands at a given
// time: the content gives each shape list in its model's own space, and a
// shot or ray is cast against a copy placed by the part's frame.
#include "engine/anim/collision.h"
#include "engine/core/math/vec.h"

// A checked shape list (type 23) posed by `frame` (rotation and scale
// with a translation; a sphere's radius takes the scale of the frame's
// first axis): a copy on the arena's scratch whose spheres and mesh
// instances stand where the frame places them; the meshes stay the
// level's, checked already. The caller restores the scratch mark it took
// before. Null when the list is null, has not passed its check, or the
// scratch is full.
const CollShapeList* setpiece_posed_shapes(const void* shapes, const Mat34& frame);
