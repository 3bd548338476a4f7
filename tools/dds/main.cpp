// zv-dds: writes a DDS image.
#include "tools/dds/dds_writer.h"

int main(int argc, char** argv) { return ddsw::tool_main(argc, argv); }
