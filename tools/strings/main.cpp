/*
 * Passes the command line on and returns the tool's exit code.
 */
#include "tools/strings/strings_table.h"

int main(int argc, char** argv) { return strw::tool_main(argc, argv); }
