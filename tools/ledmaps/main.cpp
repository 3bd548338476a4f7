// zv-ledmaps: writes the LED pass's halo and reflection maps.
#include "tools/ledmaps/led_maps.h"

int main(int argc, char** argv) { return ledmaps::tool_main(argc, argv); }
