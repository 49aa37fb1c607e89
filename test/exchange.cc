// exchange A B: swaps the directory entries A and B with renameat2(RENAME_EXCHANGE) over and over
// until it is killed; the other user of the race tests, who swaps an image for a symbolic link.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fputs("usage: exchange A B\n", stderr);
    return 2;
  }
  for (;;) {
    if (::syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
      std::perror("renameat2");
      return 1;
    }
  }
}
