/*
 * Takes one command line through stages that each can end the run with an exit status: the answers
 * to --help and --version, the lookup of the verb, the parsing into Args, the refusal of options
 * foreign to the verb, its check, and last its run. The order lets a wrong line end with status 2
 * before a run function starts.
 */
#include "command.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include "options.h"
#include "usage.h"
#include "verbs.h"

int command(int argc, char** argv) {
  if (argc < 2) return usage("no verb given");
  const std::string Name = argv[1];
  if (Name == "--help" || Name == "-h") {
    printhelp();
    return kOk;
  }
  if (Name == "--version") {
    (void)std::printf(
        "rompic %s\n%s\n%s\n", LODRANE_VERSION, LODRANE_COPYRIGHT,
        "License MIT: free to change and redistribute, keeping this notice; no warranty.");
    return kOk;
  }
  const struct {
    const char* Name;
    Verb V;
    const char* Short;  // the short options it takes
  } kVerbs[] = {{"make", Verb::kMake, "o:"},       {"render", Verb::kRender, "o:w:"},
                {"peek", Verb::kPeek, "o:w:n:H:"}, {"convert", Verb::kConvert, "o:"},
                {"find", Verb::kFind, ""},         {"palette", Verb::kPalette, "o:"}};
  const auto* Found = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                   [&](const auto& E) { return Name == E.Name; });
  if (Found == std::end(kVerbs)) return usage("unknown verb: " + Name);
  const Verb V = Found->V;
  Args A;
  // Shifted by one, so that the verb stands where parse would otherwise find the program's name.
  const int Status = parse(argc - 1, argv + 1, Found->Short, &A);
  if (Status != kOk) return Status;
  if (A.Help) {
    printhelp();
    return kOk;
  }
  const std::string Refused = refused(A, V);
  if (!Refused.empty()) return usage(Name + ": an option it does not take: " + Refused);
  // Palette leaves before checkline and the try block, so the handler below, which names the first
  // operand, does not cover it.
  if (V == Verb::kPalette) return runpalette(A);
  const int Line = V == Verb::kFind ? checkfind(A) : checkline(A, V);
  if (Line != kOk) return Line;
  try {
    switch (V) {
      case Verb::kMake:
        return runmake(A);
      case Verb::kRender:
        return runrender(A);
      case Verb::kPeek:
        return runpeek(A);
      case Verb::kFind:
        return runfind(A);
      default:
        return runconvert(A);
    }
  } catch (const std::bad_alloc&) {
    return fail(A.Operands[0], "not enough memory");
  }
}
