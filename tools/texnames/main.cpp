// zv-texnames: checks the texture-name manifest and writes the engine's tables.
#include "tools/texnames/texnames.h"

int main(int argc, char** argv) { return texn::tool_main(argc, argv); }
