#pragma once
// The frame function: every engine service of one frame in its fixed order,
// the game reached only through hooks 9 and 10 of the installed table.

// One frame; false once the quit request is set (the frame still ran to
// its end).
bool core_frame();
