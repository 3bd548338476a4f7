/*
 * Forks so that code which ends the process can be tested, passing the child's standard error back
 * through a pipe.
 */
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zvtest {

ChildResult run_in_child(const std::function<int()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return ChildResult{false, -1, 0, "pipe failed"};
  // Otherwise output still buffered here would be written by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[1]);
    const int code = body();
    std::fflush(nullptr);
    _exit(code & 0xFF);
  }
  // While the parent keeps a write end open, read never reports the end.
  close(pipe_fds[1]);
  ChildResult r{false, -1, 0, {}};
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace zvtest
