// Measures rompic's 16-colour reduction beside pngquant's (run as "pngquant 16", a yardstick only)
// on images made here: for each, the mean squared error per component against the original 8-bit
// RGB, as each picture shows and as the hardware shows it (every palette colour truncated to 5
// bits and widened), and the time. rompic's reducer is timed in memory (median of 5 runs) and as a
// whole `rompic make` run; pngquant only as a whole run, PNG reading and writing included.
// Usage: rompic_reduce_bench ROMPIC [WORK_DIR]
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture.h"
#include "png.h"
#include "reduce.h"

namespace {

// An 8-bit RGB image.
struct Rgb {
  std::string Name;
  int32_t Width;
  int32_t Height;
  std::vector<uint8_t> Data;  // R, G, B of each pixel
};

// A component held within 0..255.
uint8_t clamp8(double V) {
  return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, V))));
}

// A smooth gradient over the whole cube's diagonal: every pixel of its own shade.
Rgb gradient(int32_t W, int32_t H) {
  Rgb I{"gradient", W, H, {}};
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      I.Data.push_back(clamp8(255.0 * x / (W - 1)));
      I.Data.push_back(clamp8(255.0 * y / (H - 1)));
      I.Data.push_back(clamp8(127.5 + 127.5 * std::sin(0.02 * (x + y))));
    }
  }
  return I;
}

// A photo-like picture: a shaded sky, overlapping discs and boxes of shaded colours, and noise.
Rgb photo(int32_t W, int32_t H, uint32_t Seed) {
  Rgb I{"photo-like", W, H,
        std::vector<uint8_t>(static_cast<size_t>(W) * static_cast<size_t>(H) * 3)};
  std::mt19937 Gen(Seed);
  std::normal_distribution<double> Noise(0, 6);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* P =
          &I.Data[(static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 3];
      P[0] = clamp8(60 + 80.0 * y / H);
      P[1] = clamp8(110 + 60.0 * y / H);
      P[2] = clamp8(200 - 40.0 * y / H);
    }
  }
  std::uniform_int_distribution<int32_t> X(0, W - 1), Y(0, H - 1), R(W / 20, W / 6), C(0, 255);
  for (int Shape = 0; Shape < 24; ++Shape) {
    const int32_t Cx = X(Gen), Cy = Y(Gen), Rad = R(Gen);
    const double Cr = C(Gen), Cg = C(Gen), Cb = C(Gen);
    const bool Disc = Shape % 2 == 0;
    for (int32_t y = std::max(0, Cy - Rad); y < std::min(H, Cy + Rad); ++y) {
      for (int32_t x = std::max(0, Cx - Rad); x < std::min(W, Cx + Rad); ++x) {
        const double D = std::hypot(x - Cx, y - Cy) / Rad;
        if (Disc && D > 1) continue;
        const double Shade = 1.1 - 0.5 * D;  // lit from the centre
        uint8_t* P =
            &I.Data[(static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 3];
        P[0] = clamp8(Cr * Shade);
        P[1] = clamp8(Cg * Shade);
        P[2] = clamp8(Cb * Shade);
      }
    }
  }
  for (uint8_t& V : I.Data) V = clamp8(V + Noise(Gen));
  return I;
}

// A few flat colours in bands: 12 colours, which both should keep exactly.
Rgb flat(int32_t W, int32_t H) {
  Rgb I{"12 flat colours", W, H, {}};
  const uint8_t Colours[12][3] = {{0, 0, 0},     {255, 255, 255}, {200, 40, 40}, {40, 200, 40},
                                  {40, 40, 200}, {240, 200, 0},   {0, 160, 160}, {160, 0, 160},
                                  {96, 96, 96},  {255, 128, 0},   {128, 64, 32}, {180, 220, 255}};
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t* C = Colours[(x / 16 + y / 16 * 3) % 12];
      I.Data.insert(I.Data.end(), C, C + 3);
    }
  }
  return I;
}

// Writes `I` as an 8-bit RGB PNG file.
bool writergb(const Rgb& I, const std::string& Name) {
  const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> C(spng_ctx_new(SPNG_CTX_ENCODER),
                                                         spng_ctx_free);
  spng_ihdr H{};
  H.width = static_cast<uint32_t>(I.Width);
  H.height = static_cast<uint32_t>(I.Height);
  H.bit_depth = 8;
  H.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  std::FILE* F = std::fopen(Name.c_str(), "wb");
  if (F == nullptr) return false;
  int Ret = spng_set_png_file(C.get(), F);
  if (Ret == 0) Ret = spng_set_ihdr(C.get(), &H);
  if (Ret == 0) {
    Ret = spng_encode_image(C.get(), I.Data.data(), I.Data.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  return std::fclose(F) == 0 && Ret == 0;
}

// Reads file `Name` whole.
std::vector<uint8_t> readall(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Mean squared error per component of a picture (`Palette` R, G, B entries, `Index` per pixel)
// against `I`; with `Hardware`, each palette colour is first truncated to 5 bits and widened.
double mse(const Rgb& I, const std::vector<uint8_t>& Palette, const std::vector<uint8_t>& Index,
           bool Hardware) {
  double Sum = 0;
  for (size_t k = 0; k < Index.size(); ++k) {
    for (size_t c = 0; c < 3; ++c) {
      uint8_t V = Palette[3 * size_t{Index[k]} + c];
      if (Hardware) V = widen(V >> 3u);
      const double D = static_cast<double>(V) - I.Data[3 * k + c];
      Sum += D * D;
    }
  }
  return Sum / static_cast<double>(3 * Index.size());
}

// Seconds a command line takes to run to its end, or -1 when it fails.
double timed(const std::string& Command) {
  const auto Start = std::chrono::steady_clock::now();
  const int Status = std::system(Command.c_str());
  const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
  return Status == 0 ? Took.count() : -1;
}

// The median of the numbers in `V`.
double median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// Prints one line of results.
void row(const std::string& Image, const char* Tool, double Mse, double Hw, double Ms, double Run) {
  char Reduce[32] = "-";
  if (Ms >= 0) (void)std::snprintf(Reduce, sizeof Reduce, "%.2f", Ms);
  std::printf("%-24s %-20s %10.2f %10.2f %10s %10.1f\n", Image.c_str(), Tool, Mse, Hw, Reduce,
              Run * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rompic_reduce_bench ROMPIC [WORK_DIR]\n");
    return 2;
  }
  const std::string Rompic = argv[1];
  const std::string Work = argc > 2 ? argv[2] : ".";
  const bool Quant = std::system("command -v pngquant >/dev/null 2>&1") == 0;
  if (!Quant) std::printf("pngquant is not installed (apt-get install pngquant): rompic only\n");
  const Rgb Images[] = {gradient(512, 256), photo(512, 384, 1), flat(256, 256),
                        photo(2048, 2048, 2)};
  std::printf("%-24s %-20s %10s %10s %10s %10s\n", "image", "reducer", "MSE", "MSE 5-bit",
              "reduce ms", "run ms");
  for (const Rgb& I : Images) {
    const std::string Name =
        I.Name + " " + std::to_string(I.Width) + "x" + std::to_string(I.Height);
    const std::string In = Work + "/bench-in.png";
    if (!writergb(I, In)) {
      std::fprintf(stderr, "cannot write %s\n", In.c_str());
      return 1;
    }
    // The pixels as the reducer takes them: 8-bit colours as 0xRRGGBB.
    std::vector<uint32_t> Colour(I.Data.size() / 3);
    for (size_t k = 0; k < Colour.size(); ++k) {
      Colour[k] = rgb8(I.Data[3 * k], I.Data[3 * k + 1], I.Data[3 * k + 2]);
    }
    for (const bool Dither : {false, true}) {
      std::vector<double> Times;
      Reduction R;
      for (int Run = 0; Run < 5; ++Run) {
        const auto Start = std::chrono::steady_clock::now();
        R = reduce(Colour.data(), static_cast<int32_t>(Colour.size()), I.Width, Dither);
        const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
        Times.push_back(Took.count());
      }
      std::vector<uint8_t> Palette;
      for (const uint16_t C : R.Palette) {
        Palette.insert(Palette.end(), {widen(C >> 10 & 31u), widen(C >> 5 & 31u), widen(C & 31u)});
      }
      const double Run = timed("'" + Rompic + "' make -o '" + Work + "/bench.pic' " +
                               (Dither ? "--dither=fs '" : "'") + In + "' 2>/dev/null");
      row(Name, Dither ? "rompic --dither=fs" : "rompic", mse(I, Palette, R.Index, false),
          mse(I, Palette, R.Index, true), median(Times) * 1000, Run);
    }
    if (!Quant) continue;
    for (const bool Dither : {false, true}) {
      const std::string Out = Work + "/bench-quant.png";
      const double Run = timed(std::string("pngquant 16 --force ") + (Dither ? "" : "--nofs ") +
                               "--output '" + Out + "' '" + In + "'");
      const std::vector<uint8_t> File = readall(Out);
      PngImage Q;
      if (Run < 0 || !decodepng(File.data(), static_cast<int32_t>(File.size()), &Q).empty() ||
          !Q.Head.Indexed) {
        std::printf("%-24s pngquant failed\n", Name.c_str());
        continue;
      }
      row(Name, Dither ? "pngquant 16" : "pngquant 16 --nofs",
          mse(I, Q.Head.Palette, Q.Index, false), mse(I, Q.Head.Palette, Q.Index, true), -1, Run);
    }
  }
  return 0;
}
