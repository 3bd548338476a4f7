#pragma once
// Where the turntable model's nodes stand in its frame (y up out of the
// decks, the displays at the far edge): the content tool builds the model
// around them, and the screen places its pick boxes and displays there when
// the model is missing.
namespace turntable_layout {

// Per deck: platter, tone arm, pitch fader, play button, list button, display.
inline constexpr float kNodes[2][6][3] = {
    {{-2.2f, 0.0f, 0.0f}, {-0.9f, 0.1f, -1.1f}, {-0.6f, 0.05f, 0.6f}, {-3.3f, 0.05f, 1.3f}, {-3.3f, 0.05f, 0.9f},
     {-2.2f, 0.6f, -1.8f}},
    {{2.2f, 0.0f, 0.0f}, {3.5f, 0.1f, -1.1f}, {3.8f, 0.05f, 0.6f}, {1.1f, 0.05f, 1.3f}, {1.1f, 0.05f, 0.9f},
     {2.2f, 0.6f, -1.8f}},
};
inline constexpr float kCrossfader[3] = {0.0f, 0.05f, 1.2f};
// The six level needles, three per deck, along the mixer's top.
inline constexpr float kNeedles[6][3] = {{-0.5f, 0.05f, -1.4f}, {-0.3f, 0.05f, -1.4f}, {-0.1f, 0.05f, -1.4f},
                                         {0.1f, 0.05f, -1.4f},  {0.3f, 0.05f, -1.4f},  {0.5f, 0.05f, -1.4f}};

}  // namespace turntable_layout
