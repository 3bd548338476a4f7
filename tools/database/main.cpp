// zv-adb: builds a game archive holding an asset database, its data files
// and its resources from a description.
#include "tools/database/adb_writer.h"

int main(int argc, char** argv) { return adbw::tool_main(argc, argv); }
