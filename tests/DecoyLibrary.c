/* A library planted in a folder under the names of the libraries a program
   needs: if the loader ever took it from there, its constructor leaves a
   mark in the current folder. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMark(void) {
  int fd = open("planted-library-ran", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}
