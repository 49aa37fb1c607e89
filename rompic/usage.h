// rompic's usage and help texts, its exit statuses, and the two reports a run ends with on
// standard error: trouble with a file (status 1) and a wrong command line (status 2).
#ifndef LODRANE_ROMPIC_USAGE_H_
#define LODRANE_ROMPIC_USAGE_H_

#include <string>
#include <vector>

// Exit status: done, warnings included.
constexpr int kOk = 0;
// Exit status: bad data, an I/O failure, a mismatch or nothing found.
constexpr int kFail = 1;
// Exit status: a wrong command line.
constexpr int kUsageError = 2;

// Reports trouble with file `File` and gives the failure status.
int fail(const std::string& File, const std::string& Why);

// Says each of `Warnings` about file `File`.
void warn(const std::string& File, const std::vector<std::string>& Warnings);

// Reports a wrong command line with the usage text and gives the usage status.
int usage(const std::string& Why);

// Prints the usage text and the help on standard output.
void printhelp();

#endif  // LODRANE_ROMPIC_USAGE_H_
