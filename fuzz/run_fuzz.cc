// Fuzz target: a whole run of lodrane or quorvin (chosen by PICTURE) on real files in a temporary
// directory, through the run driver both programs' mains hand over to. The output, the exit
// status and the ROM image left behind are held against the documented rules, and no temporary
// file may stay behind.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert16.h"
#include "reference.h"
#include "run.h"

namespace {

// A fresh directory for one run, on a memory file system where there is one; removed with what
// is in it when the run is over.
class WorkDir {
 public:
  WorkDir() {
    std::string Pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    Pattern += "/lodrane-fuzz.XXXXXX";
    check(::mkdtemp(Pattern.data()) != nullptr, "making the work directory");
    Dir_ = Pattern;
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() {
    for (const std::string& Name : Entries()) ::unlink((Dir_ + "/" + Name).c_str());
    ::rmdir(Dir_.c_str());
  }
  // Path of `Name` in the directory.
  std::string Path(const char* Name) const { return Dir_ + "/" + Name; }
  // The names in the directory, in no particular order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    DIR* D = ::opendir(Dir_.c_str());
    check(D != nullptr, "listing the work directory");
    while (const dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name != "." && Name != "..") Names.push_back(Name);
    }
    ::closedir(D);
    return Names;
  }

 private:
  std::string Dir_;
};

void writebytes(const std::string& Path, const Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  check(Out.good(), "writing a file");
}

Bytes readbytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  // 0: two files; 1: the image named twice; 2: the second file missing; 3: two files, the image
  // named through a symbolic link.
  const int Mode = In.ConsumeIntegralInRange<int>(0, 3);
  std::string Arg = In.ConsumeRandomLengthString(24);
  Arg.resize(Arg.find('\0') == std::string::npos ? Arg.size() : Arg.find('\0'));
  const Bytes Rom = In.ConsumeBytes<uint8_t>(In.ConsumeIntegralInRange<size_t>(0, 2048));
  const Bytes Source = Mode == 1 ? Rom : In.ConsumeRemainingBytes<uint8_t>();

  const WorkDir Work;
  const std::string RomPath = Work.Path("rom");
  const std::string SrcPath = Work.Path("src");
  const bool Two = Mode == 0 || Mode == 3;
  writebytes(RomPath, Rom);
  if (Two) writebytes(SrcPath, Source);
  if (Mode == 3) check(::symlink("rom", Work.Path("link").c_str()) == 0, "making a link");
  std::string Argv0 = PICTURE ? "quorvin" : "lodrane";
  std::string Second = Mode == 1 ? RomPath : SrcPath;
  std::string First = Mode == 3 ? Work.Path("link") : RomPath;
  char* Argv[] = {Argv0.data(), First.data(), Second.data(), Arg.data(), nullptr};

  char* Text = nullptr;
  size_t Length = 0;
  std::FILE* Stream = ::open_memstream(&Text, &Length);
  check(Stream != nullptr, "open_memstream");
  const int Status = PICTURE ? run(4, Argv, "Merging PICTURE to ROM at", convertpicture, Stream)
                             : run(4, Argv, "Merging files at", plainsource, Stream);
  check(std::fclose(Stream) == 0, "closing the output stream");
  const std::string Out(Text, Length);
  std::free(Text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream allocates with malloc
  const RefRun Want = refrun(PICTURE, Rom, Mode == 2 ? Bytes() : Source, Arg.c_str());
  check(Out == Want.Out, "the program's output");
  check(Status == Want.Status, "the exit status");
  check(readbytes(RomPath) == Want.Rom, "the ROM image left behind");
  if (Two) check(readbytes(SrcPath) == Source, "the source file was changed");
  struct stat Link {};
  if (Mode == 3) check(::lstat(First.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode), "the link");
  const size_t Files = Mode == 3 ? 3 : Two ? 2 : 1;
  check(Work.Entries().size() == Files, "a file was left in the directory");
  return 0;
}
