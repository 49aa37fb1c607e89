// Measures the peak memory and the time of whole rompic runs on large images made here: make on an
// 8192 x 8192 RGBA PNG, plain and interlaced (dithered too), and a 16384 x 16384 greyscale PNG,
// make on an interlaced PNG behind 200,000 text chunks, make with --palette-at a 1.5 GiB ROM
// image and with --palette a PNG without one, render and peek --like of the first's picture, and
// make on a small PNG whose zTXt chunk inflates to 1.5 GiB. Each figure is the run's
// peak resident set (wait4) beside its pixel count, and its wall-clock time.
// Usage: rompic_memory_bench ROMPIC [WORK_DIR]
#include <spng.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert16.h"
#include "merge.h"
#include "testpng.h"

namespace {

// Stops the benchmark with `What` when `Ok` is false.
void need(bool Ok, const std::string& What) {
  if (!Ok) throw std::runtime_error(What);
}

// Closes a stdio file when it goes out of scope.
struct FileClose {
  void operator()(std::FILE* F) const { (void)std::fclose(F); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Frees a libspng context when it goes out of scope.
struct CtxFree {
  void operator()(spng_ctx* C) const { spng_ctx_free(C); }
};

// Writes a `Width` by `Height` PNG of colour type `Type` (0 grey or 6 RGBA, 8 bits) to `Name`,
// interlaced when `Adam7`, row by row, so that the benchmark itself holds one row: a diagonal
// gradient of many colours.
void writepng(const std::string& Name, uint32_t Width, uint32_t Height, uint8_t Type,
              bool Adam7 = false) {
  const File Out(std::fopen(Name.c_str(), "wb"));
  need(Out != nullptr, "cannot write " + Name);
  const std::unique_ptr<spng_ctx, CtxFree> C(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_ihdr H{};
  H.width = Width;
  H.height = Height;
  H.bit_depth = 8;
  H.color_type = Type;
  H.interlace_method = Adam7 ? 1 : 0;
  need(spng_set_png_file(C.get(), Out.get()) == 0 && spng_set_ihdr(C.get(), &H) == 0 &&
           spng_encode_image(C.get(), nullptr, 0, SPNG_FMT_PNG,
                             SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0,
       "cannot start encoding " + Name);
  const size_t Channels = Type == 6 ? 4 : 1;
  std::vector<uint8_t> Row(Width * Channels);
  // An interlaced image takes its rows pass by pass, each row whole, in the order libspng asks.
  int Ret = 0;
  const uint32_t Rows = Adam7 ? Height * 7 : Height;
  for (uint32_t Step = 0; Step < Rows && Ret == 0; ++Step) {
    spng_row_info Info{};
    need(spng_get_row_info(C.get(), &Info) == 0, "cannot encode a row of " + Name);
    const auto y = static_cast<uint32_t>(Info.row_num);
    for (uint32_t x = 0; x < Width; ++x) {
      uint8_t* P = Row.data() + x * Channels;
      P[0] = static_cast<uint8_t>((x + y) * 255 / (Width + Height));
      if (Channels == 4) {
        P[1] = static_cast<uint8_t>(y * 255 / Height);
        P[2] = static_cast<uint8_t>(x * 255 / Width);
        P[3] = (x % 64 == 0 && y % 64 == 0) ? 0 : 255;
      }
    }
    Ret = spng_encode_row(C.get(), Row.data(), Row.size());
    need(Ret == 0 || Ret == SPNG_EOI, "cannot encode a row of " + Name);
  }
  need(Ret == SPNG_EOI, "cannot finish " + Name);
}

// The bytes of file `Name`.
Bytes readfile(const std::string& Name) {
  Bytes Data;
  const File In(std::fopen(Name.c_str(), "rb"));
  need(In != nullptr, "cannot read " + Name);
  std::vector<uint8_t> Block(size_t{1} << 20);
  for (size_t N; (N = std::fread(Block.data(), 1, Block.size(), In.get())) > 0;) {
    Data.insert(Data.end(), Block.begin(), Block.begin() + static_cast<ptrdiff_t>(N));
  }
  return Data;
}

// Writes `Data` as file `Name`.
void writefile(const std::string& Name, const Bytes& Data) {
  const File Out(std::fopen(Name.c_str(), "wb"));
  need(Out != nullptr && std::fwrite(Data.data(), 1, Data.size(), Out.get()) == Data.size(),
       "cannot write " + Name);
}

// Writes to `Name` a `Side` by `Side` greyscale PNG (interlaced when `Adam7`) with the chunks
// `Chunks` right after IHDR.
void writewith(const std::string& Name, uint32_t Side, bool Adam7, const Bytes& Chunks) {
  const std::string Plain = Name + ".plain";
  writepng(Plain, Side, Side, 0, Adam7);
  const Bytes Png = readfile(Plain);
  (void)std::remove(Plain.c_str());
  writefile(Name, AfterIhdr(Png, Chunks));
}

// Writes to `Name` a 64 x 64 greyscale PNG with a zTXt chunk whose text inflates to `Count` zero
// bytes, right after IHDR.
void writebomb(const std::string& Name, size_t Count) {
  Bytes Text = {'K', 0, 0};
  const Bytes Zeros = DeflatedZeros(Count);
  Text.insert(Text.end(), Zeros.begin(), Zeros.end());
  writewith(Name, 64, false, Chunk("zTXt", Text));
}

// Writes to `Name` a 4096 x 4096 interlaced greyscale PNG with `Count` small tEXt chunks before
// its image data.
void writetexts(const std::string& Name, int32_t Count) {
  const Bytes Text = Chunk("tEXt", {'K', 0, 't', 'e', 'x', 't'});
  Bytes Chunks;
  for (int32_t k = 0; k < Count; ++k) Chunks.insert(Chunks.end(), Text.begin(), Text.end());
  writewith(Name, 4096, true, Chunks);
}

// Makes `Name` a sparse file of `Size` bytes holding, at `Off`, 32 bytes of colour words.
void writesparse(const std::string& Name, int64_t Size, int64_t Off) {
  {
    const File Out(std::fopen(Name.c_str(), "wb"));
    need(Out != nullptr && std::fseek(Out.get(), static_cast<long>(Off), SEEK_SET) == 0,
         "cannot write " + Name);
    for (int k = 0; k < 32; ++k) need(std::fputc(k * 7, Out.get()) != EOF, "cannot write " + Name);
  }
  need(truncate(Name.c_str(), Size) == 0, "cannot size " + Name);
}

// Writes to `Name` a ROM image holding the picture file `Picture` merged at 0 by quorvin's own
// conversion and word laying.
void writerom(const std::string& Name, const std::string& Picture) {
  std::vector<uint8_t> Pic;
  {
    const File In(std::fopen(Picture.c_str(), "rb"));
    need(In != nullptr, "cannot read " + Picture);
    std::vector<uint8_t> Block(size_t{1} << 20);
    for (size_t N; (N = std::fread(Block.data(), 1, Block.size(), In.get())) > 0;) {
      Pic.insert(Pic.end(), Block.begin(), Block.begin() + static_cast<ptrdiff_t>(N));
    }
  }
  const auto Size = static_cast<int32_t>(Pic.size());
  const int32_t Length = convert16(Pic.data(), Size);
  std::vector<uint8_t> Rom(static_cast<size_t>(Length + 2), 0xFF);
  (void)mergewords(Rom.data(), static_cast<int32_t>(Rom.size()), Pic.data(), Size, 0, Length);
  const File Out(std::fopen(Name.c_str(), "wb"));
  need(Out != nullptr && std::fwrite(Rom.data(), 1, Rom.size(), Out.get()) == Rom.size(),
       "cannot write " + Name);
}

// A finished run: its exit status, peak resident set and time.
struct Run {
  int Status = -1;
  long PeakKiB = 0;
  double Seconds = 0;
};

// Runs `Argv` and measures it.
Run measure(const std::vector<std::string>& Argv) {
  std::vector<char*> Args;
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Pid = fork();
  need(Pid >= 0, "fork");
  if (Pid == 0) {
    execv(Args[0], Args.data());
    _exit(127);
  }
  int Status = 0;
  rusage Usage{};
  need(wait4(Pid, &Status, 0, &Usage) == Pid, "wait4");
  Run R;
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.PeakKiB = Usage.ru_maxrss;
  return R;
}

// Prints one run's figures.
void report(const char* What, double Pixels, const Run& R) {
  std::printf("%-40s %11.0f pixels  peak %8ld KiB  %5.2f bytes/pixel  %6.2f s  exit %d\n", What,
              Pixels, R.PeakKiB, static_cast<double>(R.PeakKiB) * 1024.0 / Pixels, R.Seconds,
              R.Status);
  (void)std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rompic_memory_bench ROMPIC [WORK_DIR]\n");
    return 2;
  }
  const std::string Rompic = argv[1];
  const std::string Dir = argc > 2 ? argv[2] : ".";
  const std::string Rgba = Dir + "/rgba8192.png";
  const std::string Grey = Dir + "/grey16384.png";
  const std::string Bomb = Dir + "/ztxt-bomb.png";
  const std::string Laced = Dir + "/rgba8192-adam7.png";
  const std::string Texts = Dir + "/texts-adam7.png";
  const std::string Sparse = Dir + "/sparse.bin";
  writepng(Rgba, 8192, 8192, 6);
  writepng(Laced, 8192, 8192, 6, true);
  writetexts(Texts, 200000);
  writesparse(Sparse, int64_t{3} << 29, 0x100);
  writepng(Grey, 16384, 16384, 0);
  writebomb(Bomb, size_t{3} << 29);
  const double Big = 8192.0 * 8192.0;
  report("make 8192 x 8192 RGBA", Big, measure({Rompic, "make", "-o", Dir + "/rgba.pic", Rgba}));
  report("make 8192 x 8192 RGBA interlaced", Big,
         measure({Rompic, "make", "-o", Dir + "/laced.pic", Laced}));
  report("make --dither=fs, interlaced", Big,
         measure({Rompic, "make", "--dither=fs", "-o", Dir + "/laced.pic", Laced}));
  // Dithered, so decoded once for each stripe of rows: the chunks before the image data are
  // walked once all the same.
  report("make --dither=fs 4096 adam7, 200000 tEXt", 4096.0 * 4096.0,
         measure({Rompic, "make", "--dither=fs", "-o", Dir + "/texts.pic", Texts}));
  report("make --palette-at, 1.5 GiB ROM", 64.0 * 64.0,
         measure({Rompic, "make", "-o", Dir + "/at.pic", "--palette-at", Sparse, "100", Bomb}));
  report("make --palette RGBA 8192 x 8192", 64.0 * 64.0,
         measure({Rompic, "make", "-o", Dir + "/given.pic", "--palette", Rgba, Bomb}));
  report("make 16384 x 16384 grey", 16384.0 * 16384.0,
         measure({Rompic, "make", "-o", Dir + "/grey.pic", Grey}));
  report("render 8192 x 8192", Big,
         measure({Rompic, "render", "-o", Dir + "/rgba.pic.png", Dir + "/rgba.pic"}));
  writerom(Dir + "/rom.bin", Dir + "/rgba.pic");
  report("peek --like 8192 x 8192", Big,
         measure({Rompic, "peek", "--like", Dir + "/rgba.pic", Dir + "/rom.bin", "0"}));
  report("make 64 x 64, zTXt of 1.5 GiB", 64.0 * 64.0,
         measure({Rompic, "make", "-o", Dir + "/bomb.pic", Bomb}));
  for (const char* Name : {"rgba.pic", "grey.pic", "rgba.pic.png", "rom.bin", "bomb.pic",
                           "laced.pic", "texts.pic", "at.pic", "given.pic"}) {
    (void)std::remove((Dir + "/" + Name).c_str());
  }
  for (const std::string& Name : {Rgba, Grey, Bomb, Laced, Texts, Sparse}) {
    (void)std::remove(Name.c_str());
  }
  return 0;
} catch (const std::exception& E) {
  std::fprintf(stderr, "rompic_memory_bench: %s\n", E.what());
  return 1;
}
