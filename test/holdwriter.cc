// holdwriter fd|map FILE READY: another program that holds an image open for writing from before
// a run. Opens FILE for reading and writing; with `map` maps its first page shared and writable,
// dirties it with a store of the byte it holds, and closes the descriptor, so that only the
// mapping remains. Then creates READY, waits for SIGUSR1, stores byte 7 at offset 0 (through the
// descriptor or the mapping), removes READY, and holds the file open until a second SIGUSR1;
// then ends with status 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "fd") != 0 && std::strcmp(argv[1], "map") != 0)) {
    (void)std::fputs("usage: holdwriter fd|map FILE READY\n", stderr);
    return 2;
  }
  const bool Map = std::strcmp(argv[1], "map") == 0;
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGUSR1);
  (void)::sigprocmask(SIG_BLOCK, &Set, nullptr);
  const int Fd = ::open(argv[2], O_RDWR | O_CLOEXEC);
  if (Fd < 0) {
    std::perror("holdwriter");
    return 1;
  }
  volatile unsigned char* Page = nullptr;
  if (Map) {
    void* At = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (At == MAP_FAILED) {
      std::perror("holdwriter");
      ::close(Fd);
      return 1;
    }
    Page = static_cast<volatile unsigned char*>(At);
    // The page is dirty from here on: the later store faults no more.
    const unsigned char First = Page[0];
    Page[0] = First;
    ::close(Fd);
  }
  const int Ready = ::open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (Ready < 0) {
    std::perror("holdwriter");
    return 1;
  }
  ::close(Ready);
  int Signal = 0;
  (void)::sigwait(&Set, &Signal);
  bool Stored = true;
  if (Map) {
    Page[0] = 7;
  } else {
    const unsigned char Seven = 7;
    Stored = ::pwrite(Fd, &Seven, 1, 0) == 1;
  }
  ::unlink(argv[3]);
  (void)::sigwait(&Set, &Signal);
  return Stored ? 0 : 1;
}
