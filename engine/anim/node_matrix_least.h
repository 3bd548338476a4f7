#pragma once
// The model-space matrix of a model's node from the rest poses the model
// stores, composed through the node's parents. The node id is
// mesh << 16 | node: node is the index into the model's hierarchy table
// (every skeleton's nodes in one list); the mesh half names the mesh the
// node was found through and does not change a rest pose. False when the
// model has no hierarchy, the node lies past its tables, or a parent link
// leaves them.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/model.h"

bool anim_node_model_matrix(u32 node_id, const ModelAsset* model, Mat34* out);
