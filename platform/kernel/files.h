#pragma once
// Kernel stand-in, files: overlapped reads and writes whose completion
// routines run on the issuing thread inside its alertable waits, file
// sizes, cancellation and the replace-move.
//
// Backslashes in paths are separators, as on the system the engine was
// written against. A read or write touches the caller's buffer only when
// its completion routine is about to run, so early reuse of a buffer shows
// up under the address sanitizer. Cancelled operations and operations of
// a closed handle complete with ERROR_OPERATION_ABORTED and transfer
// nothing.
#include "platform/kernel/kernel.h"

constexpr DWORD ERROR_ALREADY_EXISTS = 183;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// The block an overlapped operation is issued with. Offset and OffsetHigh
// give the file position; hEvent is not used by the completion-routine
// calls and is free for the caller's own use.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD bytes, OVERLAPPED* overlapped);

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
// Starts the operation; FALSE (with the last error) when it cannot start.
// Otherwise the routine runs once, on this thread, in a later alertable
// wait.
BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytes, OVERLAPPED* overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD bytes, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine);
// Cancels the operations this thread started on the file.
BOOL CancelIo(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);

// Blocking reads at the handle's own file position, which each read
// advances by the bytes it transfers; a read at or past the end transfers
// nothing and succeeds. The overlapped block must be null.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, DWORD* read, OVERLAPPED* overlapped);
// Moves the file position (from the start, the position or the end); a
// position before the start fails with ERROR_NEGATIVE_SEEK.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
// Blocking write at the handle's file position, which it advances by the
// bytes written. *written may come back below `bytes` (a full disk that
// took part of it): the caller compares. The overlapped block must be null.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, DWORD* written, OVERLAPPED* overlapped);
// Flushes what was written through the handle to the disk.
BOOL FlushFileBuffers(HANDLE file);
// With MOVEFILE_REPLACE_EXISTING the source's data is flushed, the name is
// replaced in one step and the folder is flushed, so a crash leaves either
// the old or the new file under the target name.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL DeleteFileA(LPCSTR path);
