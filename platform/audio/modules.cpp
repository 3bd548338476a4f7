// The XAudio2 stand-in's two classes, entered into the kernel's COM class
// table before main.
#include "platform/audio/internal.h"

// Referenced by the link (see platform/audio/CMakeLists.txt), so this
// object and its registration are part of every program that uses the
// stand-in.
extern "C" const int zorvane_xaudio2_classes = [] {
  plat::xa::provide_classes();
  return 1;
}();
