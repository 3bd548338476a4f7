/*
 * Passes the command line to the font baker and returns its exit status.
 */
#include "tools/fonts/font_bake.h"

int main(int argc, char** argv) { return fontb::tool_main(argc, argv); }
