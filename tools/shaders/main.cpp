// zv-fsfg: builds shader sets from family manifests, checks the committed
// ones, writes broken copies and the source that embeds the sets.
#include "tools/shaders/fsfg_writer.h"

int main(int argc, char** argv) { return fsfgw::tool_main(argc, argv); }
