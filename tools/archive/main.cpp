// zv-wad: builds a game archive from a folder or a description.
#include "tools/archive/wad_writer.h"

int main(int argc, char** argv) { return wadw::tool_main(argc, argv); }
