/* Starts a program for the test-support library's child runner, so that
 * the program's peak resident memory is its own: Linux counts the memory of
 * the process that calls exec into the peak of the program it starts, and
 * a test process forks with all of its own. This runner is small; it forks,
 * its child starts the program, and it writes the program's pid to the
 * descriptor it was given and ends, leaving the program to the test
 * process, which reaps orphans of its own (PR_SET_CHILD_SUBREAPER).
 *
 * usage: qvf-child-runner FD PROGRAM [ARG...] */
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 126;
  int fd = atoi(argv[1]);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  const char* bytes = (const char*)&pid;
  size_t left = sizeof pid;
  while (left > 0) {
    ssize_t n = write(fd, bytes, left);
    if (n <= 0) return 126;
    bytes += n;
    left -= (size_t)n;
  }
  return pid < 0 ? 126 : 0;
}
