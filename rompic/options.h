// rompic's command line: the verbs, what a verb's options and operands gave, their parsing, and
// the checks made before any file is read. A wrong command line is reported here with the usage
// text (usage.h), and its checks give the usage status.
#ifndef LODRANE_ROMPIC_OPTIONS_H_
#define LODRANE_ROMPIC_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

// The verbs.
enum class Verb { kMake, kRender, kPeek, kConvert, kFind, kPalette };

// What the command line of a verb gave.
struct Args {
  std::string Out;
  bool OutGiven = false;  // -o was given, perhaps with an empty name
  bool Exact = false;
  bool Dither = false;
  int32_t Width = 0;
  int32_t Pixels = 0;
  int32_t Height = 0;
  int32_t Scale = 1;
  const char* Like = nullptr;
  const char* Palette = nullptr;     // --palette FILE
  const char* PaletteAt = nullptr;   // --palette-at ROM OFFSET: the ROM image
  const char* PaletteOff = nullptr;  // and the offset
  const char* At = nullptr;          // palette --at ROM OFFSET: the ROM image
  const char* AtOff = nullptr;       // and the offset
  bool PixelsOnly = false;           // --pixels: the packed pixels alone
  bool ColoursOnly = false;          // --colours: the colour words alone
  bool AnyPalette = false;           // find --any-palette
  int32_t Align = 0;                 // find --align N; 0 when not given
  std::vector<std::string> Operands;
  bool Help = false;
};

// Parses the options of a verb's command line (`Short` the short options it takes) into `*A`, in
// order, options and operands mixed as given; returns the usage status on a wrong command line,
// else kOk. A wrong option is named as the argument that holds it.
int parse(int argc, char** argv, const char* Short, Args* A);

// The first option in `A` that verb `V` does not take, as the message names it; empty when `V`
// takes them all.
std::string refused(const Args& A, Verb V);

// The output file's name: -o's, or the verb's default.
std::string outname(const Args& A, Verb V);

// The files a verb's command line reads: the first operand, and those --like, --palette and
// --palette-at name.
std::vector<std::string> inputs(const Args& A);

// The checks of a verb's command line, made before any file is read: the operands, the sizes,
// and an output that names an input. Returns the usage status on a wrong command line, else kOk.
int checkline(const Args& A, Verb V);

// The checks of find's command line, made before any file is read: one mode at most, and the
// operands it takes. Returns the usage status on a wrong command line, else kOk.
int checkfind(const Args& A);

// The checks of palette's command line, made before any file is read; `*P` gets the source as
// givenpalette reads it (--palette's file, or --palette-at's ROM image and offset). Returns the
// usage status on a wrong command line, else kOk.
int checkpaletteverb(const Args& A, Args* P);

#endif  // LODRANE_ROMPIC_OPTIONS_H_
