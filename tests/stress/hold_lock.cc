// hold_lock MODE FILE: takes a write lock on all of FILE, as another program
// would, prints "locked" and holds it until killed. MODE is "posix" for a
// classic fcntl lock (as python's fcntl.lockf takes) or "ofd" for an
// open-file-description lock.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_lock posix|ofd FILE\n");
    return 2;
  }
  const int fd = ::open(argv[2], O_RDWR);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file and beyond
  const int command = std::strcmp(argv[1], "ofd") == 0 ? F_OFD_SETLK : F_SETLK;
  if (::fcntl(fd, command, &lock) != 0) {
    std::perror("fcntl");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
