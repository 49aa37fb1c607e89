// rompic's command line: the verbs make, render, peek and palette, their options, their files and
// their messages on standard error.
#ifndef LODRANE_ROMPIC_COMMAND_H_
#define LODRANE_ROMPIC_COMMAND_H_

// Runs rompic with `argc` and `argv` and returns the exit status: 0 success, 1 bad data, an I/O
// failure or a mismatch, 2 a usage error.
int command(int argc, char** argv);

#endif  // LODRANE_ROMPIC_COMMAND_H_
