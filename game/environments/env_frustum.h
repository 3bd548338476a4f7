#pragma once
// The frustum and transform routines the environments' culled geometry
// shares (the point shells, the billboard shell and the cell grid): the
// camera's four side planes moved into a local frame, and the first two
// rows of a 4x4 product.
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/gfx/camera.h"

// The camera's four side planes (left, right, bottom, top; positive
// inside) taken into the frame of `m` (local to world): plane p becomes
// (M^T p), normalised so that its distances are in the local frame's
// units. A plane whose normal vanishes in the frame becomes all zeros
// (every point passes it).
void env_frustum_planes(const FrustumPlanes& camera_planes, const Mat34& m, Vec4 out[4]);

// Rows 0 and 1 of a · b.
void env_mat_rows_mul(const Mat44& a, const Mat44& b, Vec4 out[2]);

// A 3x4 matrix as a 4x4 one, its last row (0, 0, 0, 1).
Mat44 env_mat44_of(const Mat34& m);
