#pragma once
// Kernel stand-in harness, files: faults, latency, held completions, crash
// points and the ordered file log. Tests only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/files.h"

namespace plat::harness {

enum class FileCall : uint8_t { Open, Read, Write, Size, Move, Sync };

// A fault for the calls of one kind on paths matching a pattern ("*" and
// "?" as in shell globs; "/" separators; "*" also crosses folders). Write
// covers WriteFileEx and WriteFile, Sync the flushes of MoveFileExA and
// FlushFileBuffers.
struct FileFault {
  std::string pattern = "*";
  FileCall call = FileCall::Open;
  DWORD error = 0;            // the error the call reports; 0: none
  bool at_issue = false;      // Read, Write: the start call itself fails
  int64_t short_bytes = -1;   // Read, Write: transfer at most this many bytes
  int skip = 0;               // matching calls let through first
  int count = 1;              // calls affected after that; -1: every one
};
void file_fault(const FileFault& fault);

// Latency between the start of a read or write and the earliest moment
// its completion routine may run: fixed when min == max, otherwise drawn
// from [min, max] by a generator seeded with the seed.
void file_latency(uint32_t min_us, uint32_t max_us, uint64_t seed);

// While the virtual clock steps, the steps (frame boundaries and
// main-thread sleeps) from an operation's issue to its completion; n < 1
// goes back to ZORVANE_COMPLETION_FRAMES (default 1).
void file_completion_frames(int n);

// Completions of operations on matching paths wait until released;
// cancellation and closing still end them.
void file_hold(const char* pattern);
void file_release();

// Crash point: the process ends with _exit(exit_code) just before the k-th
// mutating file operation from now on (creation, write, flush, rename,
// delete); 0 switches it off.
void file_crash_at(int k, int exit_code = 86);
// Mutating operations seen since the last reset.
int file_mutations();

// The ordered file log: "open r|w|rw <path>", "read <path> <offset>
// <bytes>", "write ...", "read-sync ...", "write-sync ...", "done <path>
// <error> <bytes>", "cancel <path>", "close <path>", "fsync <path>",
// "rename <from> <to>", "fsync-dir <folder>", "delete <path>".
void file_log_enable(bool on);
std::vector<std::string> file_log();
void file_log_clear();

int files_open();        // file handles not yet closed
int file_ops_pending();  // operations started whose routine has not run

// Faults, latency, holds, crash point and log back to their defaults.
void files_reset();

}  // namespace plat::harness
