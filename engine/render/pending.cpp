// The frame's shared records (see pending.h).
#include "engine/render/pending.h"

ColourLayers g_colour_layers;
PostState g_post;
PostSceneValues g_post_scene;
