// exchange A B TARGET: the other user of the race tests. Makes B a symbolic link to TARGET and
// swaps the directory entries A and B with renameat2(RENAME_EXCHANGE) over and over until it is
// killed; whenever neither entry is a link any more (a rename put a file over it), B becomes the
// link again.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool IsLink(const char* Name) {
  struct stat St {};
  return ::lstat(Name, &St) == 0 && S_ISLNK(St.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)std::fputs("usage: exchange A B TARGET\n", stderr);
    return 2;
  }
  for (unsigned long Round = 0;; ++Round) {
    if (Round % 64 == 0 && !IsLink(argv[1]) && !IsLink(argv[2])) {
      (void)::unlink(argv[2]);
      if (::symlink(argv[3], argv[2]) != 0) {
        std::perror("symlink");
        return 1;
      }
    }
    (void)::syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
  }
}
