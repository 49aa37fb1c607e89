// Measures the word-swapped merge, the picture conversion and the whole-file read and rewrite on
// 64 MiB of data, each beside memcpy or a plain file copy of the same number of bytes, all in bytes
// per second so that ratios read off one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "convert16.h"
#include "merge.h"
#include "wholefile.h"

namespace {

// Bytes each benchmark moves per iteration.
constexpr int32_t kLength = int32_t{64} << 20;

// `Size` bytes of a fixed pseudo-random pattern in a buffer aligned as readfile's are, every page
// touched before any timing starts.
Buffer Pattern(size_t Size) {
  Buffer Data = NewBuffer(Size);
  if (!Data) throw std::bad_alloc();
  uint64_t State = 0x9E3779B97F4A7C15u;
  for (size_t k = 0; k < Size; k += sizeof State) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    std::memcpy(Data.get() + k, &State, Size - k < sizeof State ? Size - k : sizeof State);
  }
  return Data;
}

// Writes all `Size` bytes of `Data` to descriptor `Fd`; false when a write fails.
bool WriteAllTo(int Fd, const uint8_t* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Put = ::write(Fd, Data, Size);
    if (Put <= 0) return false;
    Data += Put;
    Size -= static_cast<size_t>(Put);
  }
  return true;
}

// Reads exactly `Size` bytes from descriptor `Fd`; false on an error or an early end of file.
bool ReadAllFrom(int Fd, uint8_t* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Got = ::read(Fd, Data, Size);
    if (Got <= 0) return false;
    Data += Got;
    Size -= static_cast<size_t>(Got);
  }
  return true;
}

// A fresh temporary directory holding one `kLength`-byte file, removed with everything in it when
// it goes out of scope.
class TempFileDir {
 public:
  TempFileDir() {
    std::string Template =
        (std::filesystem::temp_directory_path() / "lodrane-bench.XXXXXX").string();
    if (::mkdtemp(&Template[0]) == nullptr) return;
    Dir_ = Template;
    const Buffer Data = Pattern(kLength);
    const int Fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0) return;
    Ok_ = WriteAllTo(Fd, Data.get(), kLength) && ::fsync(Fd) == 0;
    Ok_ = ::close(Fd) == 0 && Ok_;
  }
  TempFileDir(const TempFileDir&) = delete;
  TempFileDir& operator=(const TempFileDir&) = delete;
  ~TempFileDir() {
    std::error_code Ignored;
    if (!Dir_.empty()) std::filesystem::remove_all(Dir_, Ignored);
  }
  bool ok() const { return Ok_; }
  std::string file() const { return Dir_ + "/rom.bin"; }
  std::string temp() const { return Dir_ + "/.rom.bin.copy"; }

 private:
  std::string Dir_;
  bool Ok_ = false;
};

void BM_Memcpy(benchmark::State& State) {
  // Argument: the destination's distance from an aligned address, as merge's offset.
  const auto Skew = static_cast<size_t>(State.range(0));
  const Buffer Src = Pattern(kLength);
  const Buffer Dst = Pattern(kLength + Skew);
  for (auto _ : State) {
    std::memcpy(Dst.get() + Skew, Src.get(), kLength);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * kLength);
}
BENCHMARK(BM_Memcpy)->ArgName("skew")->Arg(0)->Arg(1)->UseRealTime();

void BM_Merge(benchmark::State& State) {
  // Argument: the merge offset in the ROM image.
  const auto Off = static_cast<int32_t>(State.range(0));
  const Buffer Source = Pattern(kLength);
  const Buffer Rom = Pattern(kLength + 2);
  for (auto _ : State) {
    if (!mergewords(Rom.get(), kLength + 2, Source.get(), kLength, Off, kLength).Fits) {
      State.SkipWithError("merge refused the range");
      break;
    }
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * kLength);
}
BENCHMARK(BM_Merge)->ArgName("offset")->Arg(0)->Arg(1)->UseRealTime();

void BM_Convert16(benchmark::State& State) {
  // The conversion works in place; run again on its own output it does the same work, since
  // neither step looks at the values it moves.
  const Buffer Picture = Pattern(kLength);
  for (auto _ : State) {
    benchmark::DoNotOptimize(convert16(Picture.get(), kLength));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * kLength);
}
BENCHMARK(BM_Convert16)->UseRealTime();

void BM_Rewrite(benchmark::State& State) {
  // A whole rewrite of the image with 4 KiB of merged words: open and hold, the new content made
  // in the temporary file, its metadata and flush, the check and the rename.
  const TempFileDir Dir;
  if (!Dir.ok()) {
    State.SkipWithError("cannot make the data file");
    return;
  }
  const std::string Name = Dir.file();
  const Buffer Words = Pattern(4096);
  for (auto _ : State) {
    Image Img;
    Source Src;
    Rewrite New;
    const int32_t Size1 = openimage(Name.c_str(), &Img);
    buffersource(Words.get(), 4096, &Src);
    if (Size1 != kLength || newcontent(Img, planmerge(Size1, 0, 4096), &Src, &New) != kWriteOk ||
        finishfile(Img, &New) != kWriteOk || writefile(Img, &New) != kWriteOk) {
      State.SkipWithError("the rewrite failed");
      break;
    }
  }
  State.SetBytesProcessed(State.iterations() * kLength);
}
BENCHMARK(BM_Rewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFile(benchmark::State& State) {
  // Argument 0: a copy by read and write into a buffer allocated once; argument 1: the same, then
  // flushed to disk and renamed over the original, as a rewrite does.
  const bool Durable = State.range(0) != 0;
  const TempFileDir Dir;
  if (!Dir.ok()) {
    State.SkipWithError("cannot make the data file");
    return;
  }
  const std::string From = Dir.file();
  const std::string To = Dir.temp();
  const Buffer Data = Pattern(kLength);
  for (auto _ : State) {
    const int In = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    bool Ok = In >= 0 && ReadAllFrom(In, Data.get(), kLength);
    if (In >= 0) ::close(In);
    const int Out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Ok = Ok && Out >= 0 && WriteAllTo(Out, Data.get(), kLength);
    if (Durable) Ok = Ok && ::fsync(Out) == 0;
    if (Out >= 0) Ok = ::close(Out) == 0 && Ok;
    if (Durable) Ok = Ok && ::rename(To.c_str(), From.c_str()) == 0;
    if (!Ok) {
      State.SkipWithError("the copy failed");
      break;
    }
  }
  State.SetBytesProcessed(State.iterations() * kLength);
}
BENCHMARK(BM_CopyFile)
    ->ArgName("durable")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
