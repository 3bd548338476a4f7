#pragma once
// A reference follow-and-orbit controller for the replay test: the plain
// computation, every camera place and trail step measured afresh on each
// update. It works on the same record as the engine's controller, so the two
// can be driven side by side and compared bit for bit.
#include "engine/anim/camera.h"

namespace cam_reference {

void ref_cam_controller_init(CameraController* c);
void ref_cam_controller_set_pose(CameraController* c, const Mat34& pose, f32 fov);
void ref_cam_controller_update(CameraController* c, Mat34* out, f32* fov);
void ref_cam_controller_recentre(CameraController* c);
void ref_cam_controller_reset(CameraController* c);
void ref_cam_controller_follow(CameraController* c, const Mat34& pose);
void ref_cam_path_push(CameraController* c, const CamPathEntry& e);

}  // namespace cam_reference
