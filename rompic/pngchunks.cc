/*
 * Feeds libspng through a pull loop: read() empties Out, then streams Stream bytes straight from
 * the file, then checks the CRC and queues it in Out, and only then has nextchunk() look for more.
 * nextchunk() pairs readheader(), which fills Type and restarts Crc, with judge(), which drops the
 * chunk or sets up what read() is to hand on. begin() must open each pass, since it resets this
 * state and places Pos; drain() carries on from wherever read() stopped. Bytes that read()
 * delivers on the first pass go through keep() into Prefix, which again() can replay.
 */
#include "pngchunks.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Bytes read from a file at a time while a skipped chunk's CRC is checked.
constexpr size_t kSkipBlock = size_t{64} << 10;

// The eight bytes every PNG file begins with.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The 32-bit big-endian number at `Adr`.
uint32_t get32(const uint8_t* Adr) {
  // Each byte is widened before its shift, since a first byte of 0x80 or more moved 24 places as
  // an int would reach the sign bit. Bytes 00 00 01 02 give 258.
  return uint32_t{Adr[0]} << 24 | uint32_t{Adr[1]} << 16 | uint32_t{Adr[2]} << 8 | Adr[3];
}

// A chunk type as text: its four letters, or its bytes in hexadecimal when they are not letters.
std::string chunkname(const uint8_t* Type) {
  bool Letters = true;
  for (int k = 0; k < 4; ++k) {
    const uint8_t C = Type[k];
    Letters = Letters && ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'));
  }
  if (Letters) return std::string(reinterpret_cast<const char*>(Type), 4);
  char Text[16];
  (void)std::snprintf(Text, sizeof Text, "%02x%02x%02x%02x", Type[0], Type[1], Type[2], Type[3]);
  return Text;
}

}  // namespace

PngChunks::PngChunks(const PngInput& I, int64_t Most) : In(I), MaxPixels(Most) {}

std::string PngChunks::begin(bool Later) {
  // A later pass turns First off for good; until then, begin(false) goes through firstpass()
  // again.
  First = !Later && First;
  Warned = !First;
  Out.clear();
  OutAt = 0;
  Stream = 0;
  CrcDue = false;
  SeenPlte = SeenTrns = SeenIdat = SeenIend = false;
  PlteEntries = 0;
  Error.clear();
  return First ? firstpass() : again();
}

bool PngChunks::sameihdr(uint32_t Width, uint32_t Height, uint8_t BitDepth, uint8_t Colour,
                         uint8_t Interlace) const {
  // IHDR's data starts at byte 16, after the signature (8), the length (4) and the type (4).
  const uint8_t* Checked = HeadBytes.data();
  return Width == get32(Checked + 16) && Height == get32(Checked + 20) && BitDepth == Checked[24] &&
         Colour == Checked[25] && Interlace == Checked[28];
}

std::string PngChunks::checkhead() {
  uint8_t* Start = HeadBytes.data();
  if (In.Size < 8) return "not a PNG file";
  if (!readat(0, Start, 8, "not a PNG file")) return Error;
  if (std::memcmp(Start, kSignature, 8) != 0) return "not a PNG file";
  // The 33 bytes are the signature (8), length and type (8), IHDR's data (13) and its CRC (4). The
  // CRC is not compared here but when read() passes the chunk on.
  if (!readat(0, Start, 33, "truncated PNG")) return Error;
  if (get32(Start + 8) != 13 || std::memcmp(Start + 12, "IHDR", 4) != 0) {
    return "corrupt PNG: it does not begin with IHDR";
  }
  const uint32_t W = get32(Start + 16);
  const uint32_t H = get32(Start + 20);
  Depth = Start[24];
  ColourType = Start[25];
  const std::string Size = std::to_string(W) + " x " + std::to_string(H) + " pixels";
  // The product needs 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and pass.
  if (W > 0 && H > 0 && uint64_t{W} * H > static_cast<uint64_t>(MaxPixels)) {
    return Size + ": more than a picture file holds";
  }
  // Deflate packs at most 1032 bytes into one, so image data that short cannot hold the rows.
  const uint8_t Colour = ColourType;
  const uint32_t Channels = Colour == 2 ? 3 : Colour == 6 ? 4 : Colour == 4 ? 2 : 1;
  const uint64_t RowBytes = (uint64_t{W} * Channels * Depth + 7) / 8;
  // An 8-bit RGB image of 1000 x 1000 needs 3,000,000 bytes: a file of 2905 bytes allows 2,998,984
  // and is refused, one of 2906 allows 3,000,016 and goes on.
  if (RowBytes * H > uint64_t{1032} * static_cast<uint64_t>(In.Size) + 1024) {
    return "truncated PNG: its data cannot hold " + Size;
  }
  return "";
}

std::string PngChunks::again() {
  if (In.Fd >= 0 && !unchanged(Seen, openinfo(In.Fd))) return kPngChanged;
  std::array<uint8_t, 33> Head{};
  if (!readat(0, Head.data(), Head.size(), kPngChanged)) return Error;
  if (Head != HeadBytes) return kPngChanged;
  // IdatAt is still -1 when the first pass met no image data or its prefix outgrew the limit; the
  // chunks are then walked again from byte 8.
  if (IdatAt < 0) {
    Out.assign(kSignature, kSignature + 8);
    Pos = 8;
    return "";
  }
  Out = Prefix;
  Pos = IdatAt;
  // judge() does not see the replayed chunks, so what they had set is restored. Without SeenPlte,
  // an indexed image's IDAT would be refused for want of a palette.
  SeenPlte = PrefixPlte;
  PlteEntries = PrefixEntries;
  SeenTrns = PrefixTrns;
  return "";
}

std::string PngChunks::firstpass() {
  std::string Why = checkhead();
  if (!Why.empty()) return Why;
  if (In.Fd >= 0) {
    Seen = openinfo(In.Fd);
    if (Seen.Error != 0) return std::string("cannot be read: ") + std::strerror(Seen.Error);
  }
  Out.assign(kSignature, kSignature + 8);
  Pos = 8;
  return "";
}

bool PngChunks::readat(int64_t At, uint8_t* Dst, size_t N, const char* Cut) {
  Error = inputbytes(In, At, Dst, N, Cut);
  return Error.empty();
}

std::string PngChunks::inchunk() const { return " chunk at byte " + std::to_string(ChunkAt); }

// Expects Pos at the stored CRC and Crc to cover the type and data; PNG leaves the length field
// out of it.
bool PngChunks::checkcrc(uint8_t* Stored) {
  const std::string Cut = "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
  if (!readat(Pos, Stored, 4, Cut.c_str())) return false;
  Pos += 4;
  if (get32(Stored) != Crc) {
    Error = "corrupt PNG: the CRC of the " + chunkname(Type.data()) + inchunk() + " does not match";
    return false;
  }
  return true;
}

bool PngChunks::readwhole(uint32_t Length) {
  const size_t At = Out.size();
  // Room for data and CRC is made at once, before pointers into Out are taken, because resizing
  // may move its bytes.
  Out.resize(At + Length + 4);
  const std::string Cut = "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
  if (!readat(Pos, Out.data() + At, Length, Cut.c_str())) return false;
  Pos += Length;
  Crc = static_cast<uint32_t>(crc32(Crc, Out.data() + At, Length));
  return checkcrc(Out.data() + At + Length);
}

// Crc is continued, not restarted, so drain() can finish a chunk that read() has partly streamed.
// A length of 0 goes straight to the CRC.
bool PngChunks::skip(uint32_t Length) {
  std::vector<uint8_t> Block(std::min<size_t>(Length, kSkipBlock));
  const std::string Cut = "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
  for (uint32_t Left = Length; Left > 0;) {
    const auto N = static_cast<uint32_t>(std::min<size_t>(Left, Block.size()));
    if (!readat(Pos, Block.data(), N, Cut.c_str())) return false;
    Crc = static_cast<uint32_t>(crc32(Crc, Block.data(), N));
    Pos += N;
    Left -= N;
  }
  uint8_t Stored[4];
  return checkcrc(Stored);
}

std::string PngChunks::badtrns(uint32_t Length) const {
  if (SeenTrns) return "a second tRNS: ignored";
  if (SeenIdat) return "tRNS after the image data: ignored";
  switch (ColourType) {
    case 3:
      if (!SeenPlte) return "tRNS before the palette: ignored";
      // One byte per palette entry: after a PLTE of 48 bytes, 16 entries, a tRNS of up to 16 bytes
      // is accepted.
      if (Length > PlteEntries) return "tRNS longer than the palette: ignored";
      return "";
    case 0:
      return Length == 2 ? "" : "tRNS of the wrong length for greyscale: ignored";
    case 2:
      return Length == 6 ? "" : "tRNS of the wrong length for RGB: ignored";
    default:
      return "tRNS in an image with an alpha channel: ignored";
  }
}

void PngChunks::warn(const std::string& Why) {
  if (!Warned) Warnings.push_back(Why);
}

bool PngChunks::readheader(uint32_t* Length) {
  ChunkAt = Pos;
  // Refilling Out also discards a dropped tRNS that was read whole, so none of it reaches libspng.
  Out.assign(8, 0);
  OutAt = 0;
  // In a file of 100 bytes, a header due at 97 is cut short; one due at 100 is absent, and
  // SeenIdat tells which chunk is missed.
  const std::string Cut =
      Pos < In.Size
          ? "truncated PNG: it ends inside the chunk header at byte " + std::to_string(Pos)
      : SeenIdat ? "truncated PNG: no IEND chunk after the image data"
                 : "truncated PNG: it ends before the image data";
  if (!readat(Pos, Out.data(), 8, Cut.c_str())) return false;
  Pos += 8;
  *Length = get32(Out.data());
  std::memcpy(Type.data(), Out.data() + 4, 4);
  for (const uint8_t L : Type) {
    if ((L < 'A' || L > 'Z') && (L < 'a' || L > 'z')) {
      Error = "corrupt PNG: the chunk at byte " + std::to_string(ChunkAt) + " has the type " +
              chunkname(Type.data()) + ", not four letters";
      return false;
    }
  }
  // PNG's own limit, 2^31 - 1; it also lets drain() narrow Stream to 32 bits.
  if (*Length > 0x7FFFFFFF) {
    Error = "corrupt PNG: the " + chunkname(Type.data()) + inchunk() + " claims " +
            std::to_string(*Length) + " bytes";
    return false;
  }
  Crc = static_cast<uint32_t>(crc32(0, Type.data(), 4));
  return true;
}

PngChunks::Verdict PngChunks::drop(uint32_t Length, const std::string& Why) {
  if (!Why.empty()) warn(Why);
  return skip(Length) ? kDropped : kFailed;
}

PngChunks::Verdict PngChunks::trns(uint32_t Length) {
  // The limit bounds what readwhole() puts in memory. The chunk is held whole so that it can be
  // judged and masked before libspng gets its first byte.
  if (Length > 1024) return drop(Length, "tRNS of " + std::to_string(Length) + " bytes: ignored");
  if (!readwhole(Length)) return kFailed;
  const std::string Why = badtrns(Length);
  if (!Why.empty()) {
    warn(Why);
    return kDropped;
  }
  SeenTrns = true;
  if (ColourType == 0 || ColourType == 2) maskkey(Length);
  return kPassed;
}

void PngChunks::maskkey(uint32_t Length) {
  uint8_t* Data = Out.data() + 8;
  const uint32_t Mask = (1u << Depth) - 1;
  bool Masked = false;
  for (uint32_t k = 0; k + 1 < Length; k += 2) {
    const uint32_t V = uint32_t{Data[k]} << 8 | Data[k + 1];
    // At depth 4 the mask is 0x000F: 0x0123 becomes 0x0003, while 0x0007 is left alone.
    if ((V & ~Mask) == 0) continue;
    char Text[96];
    (void)std::snprintf(
        Text, sizeof Text, "tRNS sample 0x%04x has bits above the bit depth %u: taken as 0x%04x",
        static_cast<unsigned>(V), static_cast<unsigned>(Depth), static_cast<unsigned>(V & Mask));
    warn(Text);
    Data[k] = static_cast<uint8_t>((V & Mask) >> 8);
    Data[k + 1] = static_cast<uint8_t>(V & Mask);
    Masked = true;
  }
  if (!Masked) return;
  // The file's CRC no longer fits the changed data, so a new one over type and data replaces it,
  // highest byte first.
  uint32_t Sum = static_cast<uint32_t>(crc32(0, Type.data(), 4));
  Sum = static_cast<uint32_t>(crc32(Sum, Data, Length));
  for (uint32_t k = 0; k < 4; ++k) Data[Length + k] = static_cast<uint8_t>(Sum >> (24 - 8 * k));
}

PngChunks::Verdict PngChunks::judge(uint32_t Length) {
  const std::string Name = chunkname(Type.data());
  if (Name == "PLTE" && (ColourType == 0 || ColourType == 4)) {
    return drop(Length, "PLTE in a greyscale image: ignored");
  }
  // Must precede the next test, which would drop tRNS for its lower-case first letter.
  if (Name == "tRNS") return trns(Length);
  // Bit 0x20 marks a lower-case letter, and so an ancillary chunk: 't' (0x74) has it, 'I' (0x49)
  // does not.
  if ((Type[0] & 0x20) != 0) return drop(Length, "");
  if (Name == "PLTE") {
    if (SeenPlte) {
      Error = "corrupt PNG: a second PLTE" + inchunk();
      return kFailed;
    }
    SeenPlte = true;
    PlteEntries = Length / 3;
  } else if (Name == "IDAT") {
    if (ColourType == 3 && !SeenPlte && !SeenIdat) {
      Error = "corrupt PNG: an indexed image without a palette (PLTE)";
      return kFailed;
    }
    // SeenIdat is set before this header leaves Out, so keep() stops just short of it and Prefix
    // joins the file at IdatAt without gap or overlap.
    if (!SeenIdat && First && PrefixWhole) {
      IdatAt = ChunkAt;
      PrefixPlte = SeenPlte;
      PrefixEntries = PlteEntries;
      PrefixTrns = SeenTrns;
    }
    SeenIdat = true;
  }
  Stream = Length;
  // Set even for a length of 0, so that IEND, which has no data, still has its CRC checked and
  // ends the walk.
  CrcDue = true;
  return kPassed;
}

bool PngChunks::nextchunk() {
  for (;;) {
    uint32_t Length = 0;
    if (!readheader(&Length)) return false;
    const Verdict V = judge(Length);
    if (V != kDropped) return V == kPassed;
  }
}

// A tRNS arrives here already masked, so a replay needs no second maskkey(). Once the limit is
// passed, PrefixWhole stays false and judge() leaves IdatAt unset.
void PngChunks::keep(const uint8_t* Adr, size_t N) {
  if (!First || SeenIdat || !PrefixWhole) return;
  if (Prefix.size() + N > kPngChunkLimit) {
    PrefixWhole = false;
    Prefix = {};
    return;
  }
  Prefix.insert(Prefix.end(), Adr, Adr + N);
}

int PngChunks::read(uint8_t* Dst, size_t N) {
  while (N > 0) {
    if (OutAt < Out.size()) {
      const size_t Take = std::min(N, Out.size() - OutAt);
      std::memcpy(Dst, Out.data() + OutAt, Take);
      keep(Dst, Take);
      OutAt += Take;
      Dst += Take;
      N -= Take;
      continue;
    }
    if (Stream > 0) {
      const auto Take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(N), Stream));
      const std::string Cut =
          "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
      // The data goes straight into the caller's buffer, before its CRC can be checked; a mismatch
      // stops libspng at the end of the chunk.
      if (!readat(Pos, Dst, Take, Cut.c_str())) return SPNG_IO_ERROR;
      Crc = static_cast<uint32_t>(crc32(Crc, Dst, static_cast<uInt>(Take)));
      keep(Dst, Take);
      Pos += static_cast<int64_t>(Take);
      Stream -= static_cast<int64_t>(Take);
      Dst += Take;
      N -= Take;
      continue;
    }
    if (CrcDue) {
      CrcDue = false;
      Out.assign(4, 0);
      OutAt = 0;
      if (!checkcrc(Out.data())) return SPNG_IO_ERROR;
      if (chunkname(Type.data()) == "IEND") SeenIend = true;
      // Going round again delivers the four CRC bytes from Out first, so IEND's own are handed
      // over before SeenIend makes a further read fail.
      continue;
    }
    if (SeenIend) {
      Error = "corrupt PNG: read past IEND";
      return SPNG_IO_ERROR;
    }
    if (!nextchunk()) return SPNG_IO_ERROR;
  }
  return 0;
}

std::string PngChunks::drain() {
  while (!SeenIend) {
    if (Stream > 0) {
      if (!skip(static_cast<uint32_t>(Stream))) return Error;
      Stream = 0;
      // skip() has already read the CRC; left set, this would take the next chunk's first four
      // bytes for one.
      CrcDue = false;
      if (chunkname(Type.data()) == "IEND") SeenIend = true;
      continue;
    }
    if (CrcDue) {
      CrcDue = false;
      uint8_t Stored[4];
      if (!checkcrc(Stored)) return Error;
      if (chunkname(Type.data()) == "IEND") SeenIend = true;
      continue;
    }
    if (!nextchunk()) return Error;
    // Nothing takes the header from Out during a drain, so it is marked as consumed.
    OutAt = Out.size();
  }
  return "";
}
