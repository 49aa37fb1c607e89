/*
 * Puts rompic's messages on the terminal and pairs the error reports with the exit status they
 * imply. The two error reporters print to standard error and return a nonzero status, so a caller
 * can report and stop in one return statement. Warnings have the same line shape as file errors
 * but yield no status, which leaves the outcome of the run to the caller. The synopsis is shared
 * by the wrong-command-line report and the help, while the longer explanation appears in the help
 * alone. Nothing here ends the process or keeps state between calls.
 */
#include "usage.h"

#include <cstdio>

namespace {

// Adjacent literals join into one string, so each line carries its own newline. The last one
// matters too: neither format string that prints this text adds a newline after it.
constexpr const char* kUsage =
    "usage: rompic make   [-o PICTURE] [--exact] [--dither=none|fs]\n"
    "                     [--palette FILE | --palette-at ROM OFFSET] IMAGE.png\n"
    "       rompic render [-o IMAGE.png] [-w WIDTH] [--scale N] PICTURE\n"
    "       rompic peek   (-w WIDTH (-n PIXELS | -H HEIGHT) | --like PICTURE [-w WIDTH])\n"
    "                     [-o IMAGE.png] [--scale N] ROM OFFSET\n"
    "       rompic peek   --pixels (-w WIDTH (-n PIXELS | -H HEIGHT) | --like PICTURE [-w WIDTH])\n"
    "                     [--palette FILE | --palette-at ROM2 OFFSET2] [-o IMAGE.png] [--scale N]\n"
    "                     ROM OFFSET\n"
    "       rompic convert [--colours | --pixels] [-o FILE] PICTURE\n"
    "       rompic find   [--pixels | --any-palette] [--align N] PICTURE ROM\n"
    "       rompic find   --palette SOURCE [--align N] ROM\n"
    "       rompic palette [-o FILE] SOURCE\n"
    "       rompic palette --at ROM OFFSET [-o FILE]\n"
    "       rompic --help | --version\n";

// Opens with a newline to leave a blank line after the synopsis, which is printed straight before
// it. The exit statuses at the end are plain text repeating kOk, kFail and kUsageError, so a
// change to those constants has to be made here as well.
constexpr const char* kHelp =
    "\n"
    "make    turns a PNG into a picture file for quorvin (default name: the PNG's with .pic)\n"
    "        --exact         refuse an image with more than 16 colours (15 beside transparent\n"
    "                        pixels) instead of reducing it\n"
    "        --dither=fs     dither a reduction (error diffusion); none is the default\n"
    "        --palette FILE  map onto the colours of a picture file, an indexed PNG or a\n"
    "                        palette file (GIMP, JASC-PAL, Adobe colour table, hex list)\n"
    "        --palette-at ROM OFFSET   map onto the 16 colour words in ROM at hexadecimal\n"
    "                        OFFSET\n"
    "render  shows a picture file as the hardware gets it, as a 4-bit indexed PNG\n"
    "        -w WIDTH        pixels a row (default: from the head that make wrote)\n"
    "        --scale N       enlarge every pixel to N by N\n"
    "peek    shows the converted picture merged into ROM at hexadecimal OFFSET\n"
    "        -n PIXELS, -H HEIGHT   its size; --like PICTURE: compare with PICTURE's merge\n"
    "                        (exit 1 at the first differing byte; a PNG only with -o)\n"
    "        --pixels        packed pixels alone at OFFSET, in the colours of --palette or\n"
    "                        --palette-at, else in 16 greys; with --like, PICTURE's pixels alone\n"
    "convert writes what quorvin merges from PICTURE, for lodrane (default name: PICTURE's\n"
    "        with .bin): all of it, or with --colours its 32 bytes of colour words, or with\n"
    "        --pixels its packed pixels; an odd length completed as quorvin completes it\n"
    "find    prints each offset (hexadecimal) of ROM where quorvin's merge of PICTURE lies, and\n"
    "        \"picture\"; PICTURE a picture file, or a PNG as make --exact reads it\n"
    "        --pixels        its packed pixels alone, whatever colours they stand for\n"
    "        --any-palette   its pixels under any renumbering of the colours; prints \"pixels\"\n"
    "                        and the renumbering, PICTURE-INDEX=ROM-INDEX\n"
    "        --palette SOURCE   the 16 colour words of the palette of a picture file, an\n"
    "                        indexed PNG or a palette file, their lowest bits not compared\n"
    "        --align N       only offsets that are multiples of N\n"
    "palette writes the 16 colours the hardware shows for SOURCE (a picture file, an indexed\n"
    "        PNG or a palette file) as 16 lines #rrggbb, or to -o FILE as its extension says:\n"
    "        .gpl, .pal (JASC-PAL), .act or .hex\n"
    "        --at ROM OFFSET  the 16 colour words in ROM at OFFSET instead\n"
    "Every OFFSET is hexadecimal, the whole argument: an optional sign and 0x, the digits, an\n"
    "optional h (8000, 0x8000, -10); anything else is a wrong command line.\n"
    "Exit status: 0 done (warnings included), 1 bad data, I/O failure, mismatch or nothing\n"
    "found, 2 usage.\n";

}  // namespace

// Both strings are passed as arguments, not as the format, so a percent sign in a file name prints
// as it is. `Why` needs no newline of its own: fail("a.pic", "File Error") prints "rompic: a.pic:
// File Error" and ends the line.
int fail(const std::string& File, const std::string& Why) {
  (void)std::fprintf(stderr, "rompic: %s: %s\n", File.c_str(), Why.c_str());
  return kFail;
}

// Reports a wrong command line with the usage text and gives the usage status.
void warn(const std::string& File, const std::vector<std::string>& Warnings) {
  // An empty list prints nothing, so callers can pass their warnings on without testing for any.
  for (const std::string& W : Warnings)
    (void)std::fprintf(stderr, "rompic: %s: %s\n", File.c_str(), W.c_str());
}

// Takes no file name, since the fault lies in the command line itself. The reason comes first, on
// its own line, and the synopsis follows.
int usage(const std::string& Why) {
  (void)std::fprintf(stderr, "rompic: %s\n%s", Why.c_str(), kUsage);
  return kUsageError;
}

// Writes to standard output, so the help can be piped or redirected, whereas usage() sends the
// same synopsis to standard error.
void printhelp() { (void)std::printf("%s%s", kUsage, kHelp); }
