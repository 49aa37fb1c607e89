/* durable-copy MODE IMAGE SOURCE OFFSET: the least a durable rewrite of IMAGE costs on its file
 * system, for bench/run-cli.sh to hold the programs against. Makes a temporary file beside IMAGE,
 * gives it IMAGE's bytes (MODE copy: copy_file_range of the whole file; MODE clone: ioctl
 * FICLONE), writes SOURCE's bytes at the hexadecimal OFFSET as they are read (1 MiB at a time,
 * not swapped), flushes the file, renames it over IMAGE and flushes the directory. No checks, no
 * metadata, no messages beyond an error; built statically, so that start-up costs next to
 * nothing. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* What) {
  perror(What);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5 || (strcmp(argv[1], "copy") != 0 && strcmp(argv[1], "clone") != 0)) {
    fputs("usage: durable-copy copy|clone IMAGE SOURCE OFFSET\n", stderr);
    return 2;
  }
  const char* Image = argv[2];
  const off_t Offset = (off_t)strtol(argv[4], NULL, 16);
  char Dir[4096];
  char Temp[8192];
  const char* Slash = strrchr(Image, '/');
  const char* Base = Slash != NULL ? Slash + 1 : Image;
  snprintf(Dir, sizeof Dir, "%.*s", Slash != NULL ? (int)(Slash - Image) : 1,
           Slash != NULL ? Image : ".");
  snprintf(Temp, sizeof Temp, "%s/.%s.durable", Dir, Base);

  const int In = open(Image, O_RDONLY | O_CLOEXEC);
  if (In < 0) return fail("open image");
  struct stat St;
  if (fstat(In, &St) != 0) return fail("fstat");
  const int Out = open(Temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Out < 0) return fail("open temporary file");
  if (strcmp(argv[1], "clone") == 0) {
    if (ioctl(Out, FICLONE, In) != 0) return fail("FICLONE");
  } else {
    off_t Done = 0;
    while (Done < St.st_size) {
      const ssize_t Got = copy_file_range(In, NULL, Out, NULL, (size_t)(St.st_size - Done), 0);
      if (Got <= 0) return fail("copy_file_range");
      Done += Got;
    }
  }
  const int Src = open(argv[3], O_RDONLY | O_CLOEXEC);
  if (Src < 0) return fail("open source");
  static char Block[1 << 20];
  off_t At = Offset;
  for (;;) {
    const ssize_t Got = read(Src, Block, sizeof Block);
    if (Got < 0) return fail("read");
    if (Got == 0) break;
    if (pwrite(Out, Block, (size_t)Got, At) != Got) return fail("pwrite");
    At += Got;
  }
  if (fsync(Out) != 0) return fail("fsync");
  if (close(Out) != 0) return fail("close");
  if (rename(Temp, Image) != 0) return fail("rename");
  const int D = open(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (D < 0 || fsync(D) != 0) return fail("fsync directory");
  return 0;
}
