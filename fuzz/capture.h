// Capture of what the code under test prints on standard output, for the fuzz targets to compare.
#ifndef LODRANE_FUZZ_CAPTURE_H_
#define LODRANE_FUZZ_CAPTURE_H_

#include <string>

// Points standard output at an empty in-memory file, on the first call for the rest of the run.
void capturestart();

// Everything printed since capturestart.
std::string captured();

#endif  // LODRANE_FUZZ_CAPTURE_H_
