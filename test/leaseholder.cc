// leaseholder FILE: another program's lease for the tests. Takes a write lease on FILE, which no
// other process may then open without breaking it, and gives the lease up as soon as it is told
// of a break, as a file server does for a client's open; then ends with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: leaseholder FILE\n", stderr);
    return 2;
  }
  // The break is told by SIGIO, taken here by sigwait instead of a handler.
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGIO);
  (void)::sigprocmask(SIG_BLOCK, &Set, nullptr);
  const int Fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    std::perror("leaseholder");
    return 1;
  }
  if (::fcntl(Fd, F_SETLEASE, F_WRLCK) != 0) {
    std::perror("leaseholder");
    ::close(Fd);
    return 1;
  }
  int Signal = 0;
  (void)::sigwait(&Set, &Signal);
  (void)::fcntl(Fd, F_SETLEASE, F_UNLCK);
  ::close(Fd);
  return 0;
}
