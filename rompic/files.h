// rompic's files: an input opened and read whole or a piece at a time (its messages the reasons
// the verbs report), an output written whole through the file layer's createfile, never over an
// input, a view written as a PNG file, and standard output flushed with its reason.
#ifndef LODRANE_ROMPIC_FILES_H_
#define LODRANE_ROMPIC_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "merge.h"
#include "picture.h"
#include "pnginput.h"
#include "wholefile.h"

// Closes a descriptor when it goes out of scope.
struct Fd {
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return H; }
  int H = -1;
};

// An input file open for reading, and its length.
struct Input {
  Fd F;
  int32_t Size = 0;
};

// Opens input file `Name` into `*In`. Returns why it cannot be read, or an empty text.
std::string openinput(const std::string& Name, Input* In);

// Input `In` as the PNG and palette readers take it: read through its descriptor, a piece at a
// time.
PngInput frominput(const Input& In);

// Reads `N` bytes at offset `At` of input `In` into `Dst`. Returns why they cannot be read, or an
// empty text.
std::string readinput(const Input& In, int64_t At, uint8_t* Dst, size_t N);

// Reads input file `Name` whole into `*Data`. Returns why it cannot be read, or an empty text.
std::string readwhole(const std::string& Name, Input* In, Buffer* Data);

// Reads the `Plan.Bytes` bytes of ROM image `Rom` from the plan's offset on into `*Laid`.
// Returns why they cannot be read, or an empty text.
std::string readlaid(const Input& Rom, const MergePlan& Plan, Buffer* Laid);

// The refusal of a PNG given where a picture file belongs.
int notpicture(const std::string& Name);

// Reads picture file `Name` whole into `*Data`, refusing a PNG; kOk, or the failure status.
int readpicture(const std::string& Name, Input* In, Buffer* Data);

// Writes output file `Out` atomically, unless it names one of the inputs.
int writeout(const std::string& Out, const uint8_t* Adr, int32_t Size,
             const std::vector<std::string>& Inputs);

// Encodes view `V` enlarged `Scale` times and writes it as PNG file `Out`.
int writeview(const View& V, int32_t Scale, const std::string& Out,
              const std::vector<std::string>& Inputs);

// Flushes standard output; kOk, or the failure status with the reason when it cannot be written.
int flushout();

#endif  // LODRANE_ROMPIC_FILES_H_
