// The filter between a PNG file and libspng: it walks every chunk to IEND and checks its CRC,
// passes on only the chunks the image needs (IHDR, PLTE, tRNS and the image data), skips the
// others unread, validates tRNS, and keeps the first pass's bytes before the image data to replay
// them for later passes over a file that must be found unchanged.
#ifndef LODRANE_ROMPIC_PNGCHUNKS_H_
#define LODRANE_ROMPIC_PNGCHUNKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "pnginput.h"

// The most bytes of one chunk, and of all chunks, that libspng may hold outside the image data.
// Only IHDR, PLTE, tRNS and the image data reach it, the largest of them 768 bytes; every other
// ancillary chunk (text, profiles and the like) is skipped unread by the filter.
constexpr size_t kPngChunkLimit = size_t{1} << 16;

// Where a later pass finds the file changed since the first.
constexpr const char* kPngChanged = "changed while it was read; run again once it is left alone";

// The chunks of one PNG file as libspng reads them, pass after pass.
class PngChunks {
 public:
  // Filters the file `I`, refusing an image of more than `Most` pixels.
  PngChunks(const PngInput& I, int64_t Most);
  // Begins a pass from the signature. The first pass checks the signature and IHDR before libspng
  // sees them; a pass that follows one which reached the decoder (`Later`) is a later pass: the
  // file must be the one the first pass read, unchanged, and the bytes before the image data are
  // replayed from memory. Returns the reason for a refusal, or an empty text.
  std::string begin(bool Later);
  // libspng's read: the next `N` bytes of the filtered stream into `Dst`. Returns 0, or libspng's
  // I/O error with the reason in error().
  int read(uint8_t* Dst, size_t N);
  // Walks the chunks that libspng has not read, through IEND. Returns the reason for a failure, or
  // an empty text.
  std::string drain();
  // True while the pass is the first.
  bool first() const { return First; }
  // The bit depth that IHDR gives.
  uint32_t depth() const { return Depth; }
  // True when these are the sizes, depth, colour type and interlacing that the first pass checked.
  bool sameihdr(uint32_t Width, uint32_t Height, uint8_t BitDepth, uint8_t Colour,
                uint8_t Interlace) const;
  // The filter's reason for stopping libspng, or an empty text.
  const std::string& error() const { return Error; }
  // The chunks that were ignored and why, in file order, from the first pass.
  const std::vector<std::string>& warnings() const { return Warnings; }

 private:
  // Outcomes of looking at a chunk.
  enum Verdict { kFailed, kDropped, kPassed };

  // Reads `N` bytes at file offset `At` into `Dst`; false with the reason in Error when the file
  // ends first or cannot be read.
  bool readat(int64_t At, uint8_t* Dst, size_t N, const char* Cut);
  // The end of a cut chunk's message.
  std::string inchunk() const;
  // Reads the chunk's 4-byte CRC and compares it with Crc; true when it matches.
  bool checkcrc(uint8_t* Stored);
  // Reads the next chunk's data (`Length` bytes) whole, into Out after its 8-byte header, and
  // checks its CRC, which is appended too.
  bool readwhole(uint32_t Length);
  // Reads through a chunk that is not passed on, checking its CRC.
  bool skip(uint32_t Length);
  // Why a tRNS chunk of `Length` bytes cannot be used, or an empty text.
  std::string badtrns(uint32_t Length) const;
  // Notes a warning, once over all the passes.
  void warn(const std::string& Why);
  // Reads the next chunk's header into Out, Type and `*Length`; false with Error set when the
  // file is cut there or the length is impossible.
  bool readheader(uint32_t* Length);
  // Skips the chunk, with the warning `Why` unless it is empty.
  Verdict drop(uint32_t Length, const std::string& Why);
  // A tRNS chunk, read whole: passed on when valid, else dropped with the reason.
  Verdict trns(uint32_t Length);
  // A grey or RGB colour key read whole into Out: a sample with bits above the bit depth is taken
  // masked to it, as a pixel is compared with it, with a warning, and the chunk's CRC made again.
  void maskkey(uint32_t Length);
  // What becomes of the chunk whose header was just read: the chunks the image needs are passed
  // on, every other ancillary chunk is skipped unread (its CRC checked), and so are a PLTE in a
  // greyscale image and an invalid tRNS, with a warning.
  Verdict judge(uint32_t Length);
  // Moves to the next chunk that is passed on, dropping the others; false with Error set when the
  // file is cut or damaged.
  bool nextchunk();
  // On the first pass, keeps the `N` bytes at `Adr` passed on before the image data; a prefix past
  // kPngChunkLimit is not kept, and later passes then walk the chunks again.
  void keep(const uint8_t* Adr, size_t N);
  // Checks the signature and the header before libspng sees them, so that a short file that is no
  // PNG at all is not called truncated, and a size beyond MaxPixels or beyond what the file's data
  // can hold is refused before memory for it is taken.
  std::string checkhead();
  // Readies the first pass: checks the head and notes the file as it is.
  std::string firstpass();
  // Readies a later pass: the file must be the one the first pass read, unchanged, its signature
  // and IHDR the same; the bytes before the image data are then handed on from memory.
  std::string again();

  PngInput In;        // the file
  int64_t MaxPixels;  // the most pixels of an image that is read
  std::vector<std::string> Warnings;
  bool Warned = false;  // the warnings were collected by an earlier pass
  uint32_t Depth = 8;   // IHDR's bit depth
  uint8_t ColourType = 0;

  // Pos is the next file byte to read; Out holds bytes passed on from memory, from OutAt on; then
  // Stream bytes of the current chunk's data are passed on straight from the file, and its CRC
  // follows when CrcDue.
  int64_t Pos = 0;
  std::vector<uint8_t> Out;
  size_t OutAt = 0;
  int64_t Stream = 0;
  bool CrcDue = false;
  uint32_t Crc = 0;
  std::array<uint8_t, 4> Type{};
  int64_t ChunkAt = 0;  // where the current chunk begins
  bool SeenPlte = false;
  uint32_t PlteEntries = 0;
  bool SeenTrns = false;
  bool SeenIdat = false;
  bool SeenIend = false;
  std::string Error;  // the reason for stopping libspng

  // What the first pass saw, which every later pass must find again: the file, its signature and
  // IHDR. The bytes passed on before the image data (IHDR, PLTE, tRNS) are kept, so that a later
  // pass hands them to libspng again and reads on from the image data at IdatAt, walking the
  // chunks before it only once.
  bool First = true;
  FileInfo Seen;
  std::array<uint8_t, 33> HeadBytes{};
  std::vector<uint8_t> Prefix;
  bool PrefixWhole = true;  // Prefix holds every byte passed on before the image data
  int64_t IdatAt = -1;      // where the first image data chunk begins, once seen
  bool PrefixPlte = false;  // SeenPlte, PlteEntries and SeenTrns as the image data began
  uint32_t PrefixEntries = 0;
  bool PrefixTrns = false;
};

#endif  // LODRANE_ROMPIC_PNGCHUNKS_H_
