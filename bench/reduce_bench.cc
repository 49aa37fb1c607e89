// Measures rompic's 16-colour reduction beside pngquant's ("pngquant 16", with and without
// --nofs) and ImageMagick's ("-colors 16", with and without dithering), yardsticks only, on real
// images that the bench group installs from Debian's packages: a wallpaper, game art and icons.
// For each result, as the hardware shows it (every colour truncated to 5 bits and widened back),
// the mean squared error per 8-bit component against the original, the same after both images
// are blurred by a Gaussian of 1 pixel (the way dithering is judged: it trades the error of a
// pixel for the right colour over an area), and the time of the whole run. rompic's reducer is
// also timed in memory (median of 5 runs). Pixels that are transparent in the original are left
// out of every error.
// Usage: rompic_reduce_bench ROMPIC [WORK_DIR]
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert16.h"
#include "picture.h"
#include "pngread.h"
#include "reduce.h"

namespace {

// The images, each with the package that installs it.
struct ImageSource {
  const char* Label;
  const char* Path;
  const char* Package;
};
constexpr ImageSource kImages[] = {
    {"wallpaper 4096x2304", "/usr/share/backgrounds/warty-final-ubuntu.png", "lomiri-wallpapers"},
    {"game background 804x604", "/usr/share/games/biniax2/graphics/background0.png",
     "biniax2-data"},
    {"game background 800x600", "/usr/share/games/biniax2/graphics/background2.png",
     "biniax2-data"},
    {"game splash 800x600", "/usr/share/games/biniax2/graphics/splash.png", "biniax2-data"},
    {"game panel 443x179", "/usr/share/games/biniax2/graphics/keyboard.png", "biniax2-data"},
    {"logo RGBA 468x350", "/usr/share/atomix/atomix-logo.png", "atomix-data"},
    {"icon RGBA 32x32", "/usr/share/atomix/themes/default/atom-o.png", "atomix-data"},
};

// An image as 8-bit colours, one a pixel, transparent pixels marked.
struct Image {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Colour;
};

// Reads file `Name` whole.
std::vector<uint8_t> readall(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// The PNG file `Name` as 8-bit colours, or an image of no pixels when it cannot be read.
Image loadpng(const std::string& Name) {
  const std::vector<uint8_t> File = readall(Name);
  PngImage P;
  Image I;
  if (File.empty() || !decodepng(File.data(), static_cast<int32_t>(File.size()), &P).empty()) {
    return I;
  }
  I.Width = P.Head.Width;
  I.Height = P.Head.Height;
  if (!P.Head.Indexed) {
    I.Colour = P.Colour;
    return I;
  }
  for (const uint8_t K : P.Index) {
    const uint8_t* E = &P.Head.Palette[3 * size_t{K}];
    I.Colour.push_back(P.Head.Alpha[K] == 0 ? kTransparent : rgb8(E[0], E[1], E[2]));
  }
  return I;
}

// The picture file `Name` as the hardware shows it, as 8-bit colours.
Image loadpicture(const std::string& Name, int32_t Width) {
  std::vector<uint8_t> File = readall(Name);
  Image I;
  if (File.size() < static_cast<size_t>(kHead)) return I;
  const View V = renderview(File.data(), static_cast<int32_t>(File.size()), Width);
  if (!V.Error.empty()) return I;
  I.Width = V.Width;
  I.Height = V.Height;
  std::vector<uint8_t> Row(static_cast<size_t>(V.Width));
  for (int32_t y = 0; y < V.Height; ++y) {
    viewrow(V, y, Row.data());
    for (const uint8_t K : Row) {
      I.Colour.push_back(rgb8(V.Palette[3 * K], V.Palette[3 * K + 1], V.Palette[3 * K + 2]));
    }
  }
  return I;
}

// Each colour of `I` as the hardware shows it: every component truncated to 5 bits and widened.
Image hardware(Image I) {
  for (uint32_t& C : I.Colour) {
    uint32_t Out = 0;
    for (int32_t Shift = 0; Shift <= 16; Shift += 8)
      Out |= uint32_t{widen((C >> Shift & 255u) >> 3)} << Shift;
    C = Out;
  }
  return I;
}

// The components of `I` blurred by a Gaussian of 1 pixel (radius 3, edges repeated), 3 a pixel.
std::vector<float> blurred(const Image& I) {
  std::array<float, 7> K{};
  float Sum = 0;
  for (int32_t d = -3; d <= 3; ++d) {
    const auto D = static_cast<float>(d);
    Sum += K[static_cast<size_t>(d + 3)] = std::exp(-0.5f * D * D);
  }
  for (float& V : K) V /= Sum;
  const auto W = static_cast<size_t>(I.Width);
  const auto H = static_cast<size_t>(I.Height);
  std::vector<float> A(W * H * 3);
  for (size_t k = 0; k < W * H; ++k) {
    for (size_t c = 0; c < 3; ++c)
      A[3 * k + c] = static_cast<float>(I.Colour[k] >> (16 - 8 * c) & 255u);
  }
  std::vector<float> B(A.size());
  const auto Pass = [&](const std::vector<float>& From, std::vector<float>* To, bool Across) {
    for (size_t y = 0; y < H; ++y) {
      for (size_t x = 0; x < W; ++x) {
        for (size_t c = 0; c < 3; ++c) {
          float V = 0;
          for (int32_t d = -3; d <= 3; ++d) {
            const auto X = static_cast<int64_t>(x) + (Across ? d : 0);
            const auto Y = static_cast<int64_t>(y) + (Across ? 0 : d);
            const auto Xc = static_cast<size_t>(
                std::min<int64_t>(std::max<int64_t>(X, 0), static_cast<int64_t>(W) - 1));
            const auto Yc = static_cast<size_t>(
                std::min<int64_t>(std::max<int64_t>(Y, 0), static_cast<int64_t>(H) - 1));
            V += K[static_cast<size_t>(d + 3)] * From[3 * (Yc * W + Xc) + c];
          }
          (*To)[3 * (y * W + x) + c] = V;
        }
      }
    }
  };
  Pass(A, &B, true);
  Pass(B, &A, false);
  return A;
}

// The mean squared error per component of `Got` against `Want`, plain and blurred, over the pixels
// that are not transparent in `Want`.
std::array<double, 2> errors(const Image& Want, const Image& Got) {
  const std::vector<float> Bw = blurred(Want);
  const std::vector<float> Bg = blurred(Got);
  double Plain = 0;
  double Blur = 0;
  double N = 0;
  for (size_t k = 0; k < Want.Colour.size(); ++k) {
    if (Want.Colour[k] & kTransparent) continue;
    N += 3;
    for (size_t c = 0; c < 3; ++c) {
      const double D = static_cast<double>(Want.Colour[k] >> (16 - 8 * c) & 255u) -
                       static_cast<double>(Got.Colour[k] >> (16 - 8 * c) & 255u);
      Plain += D * D;
      const double E = Bw[3 * k + c] - Bg[3 * k + c];
      Blur += E * E;
    }
  }
  return {Plain / N, Blur / N};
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

// True when `Name` is an executable file.
bool runnable(const char* Name) {
  struct stat St {};
  return stat(Name, &St) == 0 && (St.st_mode & S_IXUSR) != 0;
}

// Prints one line of results.
void row(const char* Image, const char* Tool, const std::array<double, 2>& E, double Ms,
         double Run) {
  char Reduce[32] = "-";
  if (Ms >= 0) (void)std::snprintf(Reduce, sizeof Reduce, "%.1f", Ms);
  std::printf("%-24s %-28s %9.2f %9.2f %10s %9.1f\n", Image, Tool, E[0], E[1], Reduce, Run * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rompic_reduce_bench ROMPIC [WORK_DIR]\n");
    return 2;
  }
  const std::string Rompic = argv[1];
  const std::string Work = argc > 2 ? argv[2] : ".";
  const bool Quant = runnable("/usr/bin/pngquant");
  const bool Magick = runnable("/usr/bin/convert");
  if (!Quant || !Magick)
    std::printf("pngquant or imagemagick is missing: bash .ci/install.sh bench\n");
  std::printf("%-24s %-28s %9s %9s %10s %9s\n", "image", "reducer", "MSE", "blurred", "reduce ms",
              "run ms");
  for (const ImageSource& S : kImages) {
    const Image Original = loadpng(S.Path);
    if (Original.Colour.empty()) {
      std::printf("%-24s missing: %s (package %s; bash .ci/install.sh bench)\n", S.Label, S.Path,
                  S.Package);
      continue;
    }
    const auto Count = static_cast<int32_t>(Original.Colour.size());
    const std::string In = S.Path;
    for (const bool Dither : {false, true}) {
      std::vector<double> Times;
      for (int Run = 0; Run < 5; ++Run) {
        const auto Start = std::chrono::steady_clock::now();
        const Reduction R = reduce(Original.Colour.data(), Count, Original.Width, Dither);
        const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
        Times.push_back(Took.count());
      }
      const std::string Out = Work + "/bench.pic";
      const double Run = timed("'" + Rompic + "' make -o '" + Out + "' " +
                               (Dither ? "--dither=fs '" : "'") + In + "' 2>/dev/null");
      const Image Got = loadpicture(Out, Original.Width);
      if (Run < 0 || Got.Colour.size() != Original.Colour.size()) {
        std::printf("%-24s rompic failed\n", S.Label);
        continue;
      }
      row(S.Label, Dither ? "rompic --dither=fs" : "rompic", errors(Original, Got),
          median(Times) * 1000, Run);
    }
    // Each yardstick's command line, its name, and the file it writes.
    struct Peer {
      bool Present;
      const char* Name;
      std::string Command;
    };
    const std::string Out = Work + "/bench-peer.png";
    const Peer Peers[] = {
        {Quant, "pngquant 16 --nofs",
         "/usr/bin/pngquant 16 --force --nofs --output '" + Out + "' '" + In + "'"},
        {Quant, "pngquant 16", "/usr/bin/pngquant 16 --force --output '" + Out + "' '" + In + "'"},
        {Magick, "convert -colors 16 +dither",
         "/usr/bin/convert '" + In + "' +dither -colors 16 'PNG8:" + Out + "'"},
        {Magick, "convert -colors 16 (FS)",
         "/usr/bin/convert '" + In + "' -dither FloydSteinberg -colors 16 'PNG8:" + Out + "'"},
    };
    for (const Peer& P : Peers) {
      if (!P.Present) continue;
      (void)std::remove(Out.c_str());
      const double Run = timed(P.Command + " 2>/dev/null");
      const Image Got = loadpng(Out);
      if (Run < 0 || Got.Colour.size() != Original.Colour.size()) {
        std::printf("%-24s %s failed\n", S.Label, P.Name);
        continue;
      }
      row(S.Label, P.Name, errors(Original, hardware(Got)), -1, Run);
    }
  }
  return 0;
}
