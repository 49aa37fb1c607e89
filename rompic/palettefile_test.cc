/*
 * Checks palette reading, writing and selection on byte buffers built in memory. Helpers make
 * colours by formula and lay them out as text or as an Adobe table, so the expected colours come
 * from the same formula and not from the reader under test. The format cases sit in tables whose
 * labels are streamed into the expectations, so a failure names its case and the loop goes on.
 * Written palettes are read back to show that both directions agree. The last test goes through
 * givenfile, where the kind of file is chosen and colours drop to 5 bits a component.
 */
#include "palettefile.h"

#include <gtest/gtest.h>

#include <string>

#include "reduce.h"
#include "test.h"
#include "testpng.h"

namespace {

// The bytes of `Text`.
Bytes Text(const std::string& T) { return Bytes(T.begin(), T.end()); }

// `Count` (at most 23) colours, colour k being (11k, 7k + 1, 255 - 11k): each component tells its
// index.
std::vector<uint32_t> Counted(uint32_t Count) {
  std::vector<uint32_t> C;
  // Colour 0 is (0, 1, 255) and colour 19, the last one used here, is (209, 134, 46), so a
  // skipped, repeated or reordered entry shows up as a wrong colour.
  for (uint32_t k = 0; k < Count; ++k) C.push_back(rgb8(11 * k, 7 * k + 1, 255 - 11 * k));
  return C;
}

// An Adobe colour table of 256 colours, colour k being (k, 255 - k, k ^ 0x5a), with the trailing
// count `Count` unless it is negative.
Bytes Act(int32_t Count) {
  Bytes B;
  for (int k = 0; k < 256; ++k) {
    // The three components of a colour always differ from each other, so swapped channels cannot
    // pass unnoticed: colour 1 is (1, 254, 0x5b).
    B.insert(B.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                       static_cast<uint8_t>(k ^ 0x5a)});
  }
  // The count goes in high byte first, so 257 becomes 01 01, and two FF bytes bring the length
  // from 768 to 772. A count of 0 is still written; only a negative one leaves the table at 768
  // bytes.
  if (Count >= 0)
    B.insert(B.end(), {static_cast<uint8_t>(Count >> 8), static_cast<uint8_t>(Count), 0xFF, 0xFF});
  return B;
}

// The first `Count` colours of Act.
std::vector<uint32_t> ActColours(int32_t Count) {
  std::vector<uint32_t> C;
  for (uint32_t k = 0; k < static_cast<uint32_t>(Count); ++k)
    C.push_back(rgb8(k, 255 - k, k ^ 0x5a));
  return C;
}

// "R G B" lines of the colours, with `End` after each.
std::string DecimalLines(const std::vector<uint32_t>& Colours, const std::string& End) {
  std::string T;
  for (const uint32_t C : Colours) {
    // The shift binds tighter than the mask, so the middle term is (C >> 8) & 255. Red needs no
    // mask because the byte above it is zero. 0x00ff07 gives "0 255 7".
    T += std::to_string(C >> 16) + " " + std::to_string(C >> 8 & 255) + " " +
         std::to_string(C & 255) + End;
  }
  return T;
}

// Files with more than 16 colours must stop at 16, and shorter ones must return just what they
// hold, without padding.
TEST(ReadPalette, EachFormatGivesItsFirstSixteenColoursInOrder) {
  const std::string Gimp20 = "GIMP Palette\nName: Twenty\nColumns: 4\n#\n# a comment\n" + [] {
    std::string T;
    for (const uint32_t C : Counted(20)) {
      // Separators are mixed tabs and double spaces, and the name ends in a number that must not
      // be taken for a component: colour 0 gives "0", "1", "255" and then the name "colour 511".
      T += std::to_string(C >> 16) + "\t" + std::to_string(C >> 8 & 255) + "  " +
           std::to_string(C & 255) + "\tcolour " + std::to_string(C) + "\n";
    }
    return T;
  }();
  // Label, the file, the format expected, the colours expected.
  const struct {
    const char* Label;
    Bytes File;
    PaletteFormat Format;
    std::vector<uint32_t> Colours;
  } Cases[] = {
      {"GIMP, 20 colours, names, Name:, Columns:, comments", Text(Gimp20), PaletteFormat::kGimp,
       Counted(16)},
      {"GIMP, CR LF, right-aligned, leading zeros, unnamed, no line end last",
       Text("GIMP Palette\r\nColumns: 16\r\n  0   0 0255\r\n255 128   7"),
       PaletteFormat::kGimp,
       {0x0000ff, 0xff8007}},
      {"JASC-PAL, 3 colours, CR LF",
       Text("JASC-PAL\r\n0100\r\n3\r\n" + DecimalLines(Counted(3), "\r\n")), PaletteFormat::kJasc,
       Counted(3)},
      {"JASC-PAL, 256 colours, LF",
       Text("JASC-PAL\n0100\n256\n" + DecimalLines(ActColours(256), "\n")), PaletteFormat::kJasc,
       ActColours(16)},
      {"Adobe, 768 bytes", Act(-1), PaletteFormat::kAct, ActColours(16)},
      {"Adobe, 772 bytes, 5 counted", Act(5), PaletteFormat::kAct, ActColours(5)},
      {"Adobe, 772 bytes, 256 counted", Act(256), PaletteFormat::kAct, ActColours(16)},
      {"hex, with and without #, any case, blanks, blank lines",
       Text("\n#FF0000\n00ff00\r\n  #0000Aa \n\n"),
       PaletteFormat::kHex,
       {0xff0000, 0x00ff00, 0x0000aa}},
      {"hex, byte order mark, 17 colours",
       Text("\xEF\xBB\xBF" +
            [] {
              std::string T;
              for (int k = 0; k < 17; ++k) T += "0" + std::to_string(k % 10) + "0000\n";
              return T;
            }()),
       PaletteFormat::kHex,
       [] {
         std::vector<uint32_t> C;
         for (uint32_t k = 0; k < 16; ++k) C.push_back((k % 10) << 16);
         return C;
       }()},
  };
  for (const auto& C : Cases) {
    const PaletteRead R = readpalette(C.File.data(), static_cast<int32_t>(C.File.size()));
    EXPECT_EQ(R.Error, "") << C.Label;
    EXPECT_EQ(R.Format, C.Format) << C.Label;
    EXPECT_EQ(R.Colours, C.Colours) << C.Label;
  }
}

TEST(ReadPalette, AMalformedFileIsRefusedNamingItsLine) {
  Bytes Nul = Text("#ff0000\n#00ff00\n");
  Nul.insert(Nul.end(), {'#', 0, '0', '0', '0', '0', '0', '\n'});
  // Label, the file, the refusal expected.
  const struct {
    const char* Label;
    Bytes File;
    // The whole message is compared, so its wording, its line number and the shortening of long
    // numbers and lines are all fixed here. Blank and comment lines count towards the line number.
    const char* Error;
  } Cases[] = {
      {"GIMP, a component past 255", Text("GIMP Palette\n1 2 3\n10 300 4 Red\n"),
       "line 3: component 300 in \"10 300 4 Red\": more than 255"},
      {"GIMP, a long component", Text("GIMP Palette\n1 2 99999999999999999999999\n"),
       "line 2: component 9999999999 in \"1 2 99999999999999999999999\": more than 255"},
      {"GIMP, two components", Text("GIMP Palette\nName: x\n\n1 2\n"),
       "line 4: not a colour R G B and a name: \"1 2\""},
      {"GIMP, a word for a number", Text("GIMP Palette\n1 2 three\n"),
       "line 2: not a colour R G B and a name: \"1 2 three\""},
      {"GIMP, digits run into a name", Text("GIMP Palette\n1 2 3x\n"),
       "line 2: not a colour R G B and a name: \"1 2 3x\""},
      {"GIMP, no colour", Text("GIMP Palette\nName: empty\n# nothing\n"),
       "a GIMP palette without a colour"},
      {"JASC-PAL, a wrong version", Text("JASC-PAL\n0200\n1\n0 0 0\n"),
       "line 2: the version 0100 expected, not \"0200\""},
      {"JASC-PAL, no count", Text("JASC-PAL\n0100\nsixteen\n"),
       "line 3: the count of colours expected (1 or more), not \"sixteen\""},
      {"JASC-PAL, a count of 0", Text("JASC-PAL\n0100\n0\n"),
       "line 3: the count of colours expected (1 or more), not \"0\""},
      {"JASC-PAL, fewer colours than counted", Text("JASC-PAL\r\n0100\r\n4\r\n1 2 3\r\n4 5 6\r\n"),
       "line 3: counts 4 colours, but 2 follow"},
      {"JASC-PAL, more colours than counted", Text("JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n"),
       "line 5: more colours than the 1 that line 3 counts"},
      {"JASC-PAL, four components", Text("JASC-PAL\n0100\n1\n1 2 3 4\n"),
       "line 4: not a colour R G B: \"1 2 3 4\""},
      {"JASC-PAL, only its first line", Text("JASC-PAL\n"),
       "a JASC-PAL palette that ends after its first line"},
      {"hex, five digits", Text("#ff0000\n\n#0ff00\n"),
       "line 3: not a colour RRGGBB or #RRGGBB: \"#0ff00\""},
      {"hex, 0x", Text("ff0000\n0x00ff00\n"),
       "line 2: not a colour RRGGBB or #RRGGBB: \"0x00ff00\""},
      {"hex, a NUL in a line", Nul, "line 3: not a colour RRGGBB or #RRGGBB: \"#?00000\""},
      {"text of no kind", Text("\n0xff0000\n"),
       "line 2: \"0xff0000\" begins no palette file rompic reads (GIMP Palette, JASC-PAL, a colour "
       "RRGGBB or #RRGGBB), and text is no picture file"},
      {"text of no kind, 768 bytes", Text("Palette: " + std::string(759, 'a')),
       "line 1: \"Palette: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\" begins no palette file rompic "
       "reads "
       "(GIMP Palette, JASC-PAL, a colour RRGGBB or #RRGGBB), and text is no picture file"},
      {"blank text", Text(" \n\t\r\n"), "blank text: no palette file, and no picture file"},
  };
  for (const auto& C : Cases) {
    const PaletteRead R = readpalette(C.File.data(), static_cast<int32_t>(C.File.size()));
    EXPECT_EQ(R.Error, C.Error) << C.Label;
    // No colours may remain from the good lines before the bad one: "1 2 3" precedes the component
    // 300 in the first case, yet nothing is returned.
    EXPECT_TRUE(R.Colours.empty()) << C.Label;
  }
}

// These bytes must give kNone without an Error, unlike unknown text, which gives kNone with one.
// The counts 0 and 257 lie just outside the accepted range of 1 to 256.
TEST(ReadPalette, BytesOfNoKindAreLeftToThePictureFile) {
  // Label, the file.
  const struct {
    const char* Label;
    Bytes File;
  } Cases[] = {
      {"a picture file's bytes", Ramp(200)},
      {"767 bytes", Ramp(767)},
      {"772 bytes counting 0", Act(0)},
      {"772 bytes counting 257", Act(257)},
  };
  for (const auto& C : Cases) {
    const PaletteRead R = readpalette(C.File.data(), static_cast<int32_t>(C.File.size()));
    EXPECT_EQ(R.Format, PaletteFormat::kNone) << C.Label;
    EXPECT_EQ(R.Error, "") << C.Label;
  }
}

TEST(WritePalette, EachFormatIsReadBackEqualAndNamedByItsExtension) {
  std::vector<uint32_t> Colours;
  // Colour 1 is (17, 254, 16 | 7 = 23), or 0x11fe17. Many components are not multiples of 8, so
  // the round trip would fail if reading or writing cut colours to 5 bits; that happens only in
  // givenfile.
  for (uint32_t k = 0; k < 16; ++k) Colours.push_back(rgb8(k * 17, 255 - k, k << 4 | 7));
  // The name, the format it asks for, the start of the file expected.
  const struct {
    const char* Name;
    PaletteFormat Format;
    // A std::string with an explicit length is needed for the Adobe case, whose first byte is
    // zero.
    std::string Head;
  } Cases[] = {
      {"out.gpl", PaletteFormat::kGimp, "GIMP Palette\nColumns: 16\n#\n  0 255   7\tIndex 0\n"},
      {"dir.x/OUT.PAL", PaletteFormat::kJasc, "JASC-PAL\r\n0100\r\n16\r\n0 255 7\r\n17 254 23\r\n"},
      {"a.b.Act", PaletteFormat::kAct, std::string("\x00\xff\x07\x11\xfe\x17", 6)},
      {"out.hex", PaletteFormat::kHex, "00ff07\n11fe17\n"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(formatfor(C.Name), C.Format) << C.Name;
    const std::vector<uint8_t> File = writepalette(C.Format, Colours.data());
    // Only the start is compared byte for byte; reading the file back below covers the rest.
    EXPECT_EQ(std::string(File.begin(), File.begin() + static_cast<ptrdiff_t>(C.Head.size())),
              C.Head)
        << C.Name;
    const PaletteRead R = readpalette(File.data(), static_cast<int32_t>(File.size()));
    EXPECT_EQ(R.Error, "") << C.Name;
    EXPECT_EQ(R.Format, C.Format) << C.Name;
    EXPECT_EQ(R.Colours, Colours) << C.Name;
  }
  const std::vector<uint8_t> Table = writepalette(PaletteFormat::kAct, Colours.data());
  // Stops the test on a wrong size, since the next check takes iterators 48 bytes into the table.
  // 772 is 256 * 3 + 4.
  ASSERT_EQ(Table.size(), 772u);
  // From byte 48, after 16 colours of 3 bytes, the 240 unused entries must be zero, and then come
  // the count 16 as 00 10 and two FF bytes.
  EXPECT_EQ(Hex(Bytes(Table.begin() + 48, Table.end())), Hex([] {
              Bytes B(768 - 48, 0);
              B.insert(B.end(), {0x00, 0x10, 0xFF, 0xFF});
              return B;
            }()));
  // A dot in a directory name, an earlier extension, a bare "gpl" without a dot and a longer
  // extension must not select a format.
  for (const char* Name : {"out", "out.txt", "out.gpl.bak", "gpl", "dir.gpl/out", ".gplx"}) {
    EXPECT_EQ(formatfor(Name), PaletteFormat::kNone) << Name;
  }
  // Each line takes 8 characters, with the "#" and the line end, so the first 16 are two lines and
  // all 16 lines make 128.
  EXPECT_EQ(hexlines(Colours.data()).substr(0, 16), "#00ff07\n#11fe17\n");
  EXPECT_EQ(hexlines(Colours.data()).size(), 16u * 8);
}

// The palette that the file of bytes `File` gives, into `*P`; the reason it gives none, or "".
std::string Given(const Bytes& File, GivenPalette* P) {
  PngInput In;
  // Points at the caller's bytes without copying them, so File must stay alive until givenfile
  // returns.
  In.Adr = File.data();
  In.Size = static_cast<int64_t>(File.size());
  return givenfile(In, P);
}

TEST(GivenFile, PaletteFilesPicturesAndPngsGiveTheirEntries) {
  // A hex list of 3 colours: truncated to 5 bits, 3 entries.
  const Bytes Hex3 = Text("#ff0000\n#0708ff\n#848484\n");
  // One palette is reused throughout, so a successful call must replace the entries and the count
  // left by the call before it.
  GivenPalette P;
  EXPECT_EQ(Given(Hex3, &P), "");
  EXPECT_EQ(P.Entries, 3);
  // 0x0708ff has components 7, 8 and 255, which become 0, 1 and 31: 1 << 5 | 31 is 0x003F. Each
  // 0x84 is 132, which becomes 16, giving 0x4210.
  EXPECT_EQ(P.Colours,
            (std::vector<uint16_t>{0x7C00, 0x003F, 0x4210, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Widening does not bring back the dropped bits: 0x0708ff is shown as 0x0008ff, while 0x848484
  // survives because 16 widens to 132 again.
  EXPECT_EQ(showncolours(P), (std::vector<uint32_t>{0xff0000, 0x0008ff, 0x848484, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 0}));
  // A picture file of 768 bytes with rompic's signature is a picture file, not a colour table;
  // one without it is a colour table.
  Bytes Pic(768, 0);
  // The signature counts only when width times height equals the size less the 80-byte head, here
  // 688 * 1 = 768 - 80. It also clears the first 32 bytes, so it is written before the palette
  // bytes.
  writesignature(Pic.data(), 688, 1);
  for (size_t k = 0; k < 48; ++k) Pic[32 + k] = static_cast<uint8_t>(8 * k);
  EXPECT_EQ(Given(Pic, &P), "");
  EXPECT_EQ(P.Entries, 16);
  EXPECT_EQ(showncolours(P)[1], 0x182129u);  // (24, 32, 40): 5-bit 3, 4, 5 widened
  // Clearing the signature leaves 768 bytes that now count as a colour table, so colours are read
  // from byte 0 and no longer from byte 32.
  for (size_t k = 0; k < 32; ++k) Pic[k] = 0;
  EXPECT_EQ(Given(Pic, &P), "");
  EXPECT_EQ(showncolours(P)[10], 0x000000u);  // the table's colour 10: bytes 30..32
  EXPECT_EQ(showncolours(P)[11], 0x081018u);  // 33..35: (8, 16, 24)
  EXPECT_EQ(showncolours(P)[12], 0x212931u);  // 36..38: (32, 40, 48), 5-bit 4, 5, 6 widened
  // A picture file of another length without the signature: its head's entries.
  const Bytes Plain(Pic.begin(), Pic.begin() + 100);
  EXPECT_EQ(Given(Plain, &P), "");
  EXPECT_EQ(showncolours(P)[1], 0x182129u);
  // An indexed PNG of 2 entries.
  const Bytes Png = MakePng(IndexedPlan(8, 1, {0}, {{255, 0, 0}, {9, 9, 9}}));
  EXPECT_EQ(Given(Png, &P), "");
  EXPECT_EQ(P.Entries, 2);
  // The entry (9, 9, 9) is cut to 1 in each component, which widens to 8.
  EXPECT_EQ(showncolours(P)[1], 0x080808u);
  // Palette files past the first 4096 bytes, which tell what the file may be, are read whole.
  const Bytes LateHex = Text(std::string(5000, '\n') + "#ff0000\n");
  // The first 4096 bytes are all line ends, so blank text so far must still count as a possible
  // palette file.
  EXPECT_EQ(Given(LateHex, &P), "");
  EXPECT_EQ(P.Entries, 1);
  // The 5000 "#" characters form one long comment line, which pushes the colours beyond the first
  // 4096 bytes.
  const Bytes LateGimp =
      Text("GIMP Palette\n" + std::string(5000, '#') + "\n1 2 3\n4 5 6\n8 16 24 x\n");
  EXPECT_EQ(Given(LateGimp, &P), "");
  EXPECT_EQ(P.Entries, 3);
  EXPECT_EQ(showncolours(P)[2], 0x081018u);
  Bytes LateBad = LateGimp;
  LateBad.insert(LateBad.end(), {'1', ' ', '2', '\n'});
  EXPECT_EQ(Given(LateBad, &P), "line 6: not a colour R G B and a name: \"1 2\"");
  // Short binary, no bytes and unknown text are refused.
  EXPECT_EQ(Given(Bytes{}, &P), "0 bytes, shorter than the 80-byte head, and not a PNG");
  const Bytes Short = Ramp(50);
  EXPECT_EQ(Given(Short, &P), "50 bytes, shorter than the 80-byte head, and not a PNG");
  const Bytes Words = Text("red green blue\n");
  // Only the start is checked, as the full wording is covered above. It shows that text is refused
  // as text, and not as a picture file shorter than its head.
  EXPECT_NE(Given(Words, &P).find("line 1: "), std::string::npos);
}

}  // namespace
