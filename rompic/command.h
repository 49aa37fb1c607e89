// rompic's run: --help, --version, or the verb named first, its command line parsed and checked
// (options.h) and the verb run (verbs.h).
#ifndef LODRANE_ROMPIC_COMMAND_H_
#define LODRANE_ROMPIC_COMMAND_H_

// Runs rompic with `argc` and `argv` and returns the exit status: 0 success, 1 bad data, an I/O
// failure or a mismatch, 2 a usage error.
int command(int argc, char** argv);

#endif  // LODRANE_ROMPIC_COMMAND_H_
