// Times whole runs of rompic find in each mode beside the floor, one read of the ROM image
// (cat ROM > /dev/null, the page cache warm), on a 32 MiB image of random bytes and a 64 x 64
// picture merged into it once; then gives each mode's peak memory on a 256 MiB image. The runs
// take turns, round after round, so that a change in the machine's load falls on all of them.
// Needs GNU time (package time) for the peak memory.
// Usage: rompic_find_bench ROMPIC [WORK_DIR [ROUNDS]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert16.h"
#include "merge.h"

extern char** environ;

namespace {

// Stops the benchmark with `What` when `Ok` is false.
void need(bool Ok, const std::string& What) {
  if (!Ok) throw std::runtime_error(What);
}

// What one run took.
struct Run {
  double Ms;  // wall-clock time
  int Status;
};

// Runs `Argv` with standard output on /dev/null and reports its time and peak memory.
Run run(const std::vector<std::string>& Argv) {
  std::vector<char*> Args;
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  const auto Start = std::chrono::steady_clock::now();
  pid_t Pid = 0;
  const int Error = posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  need(Error == 0, "cannot start " + Argv[0]);
  int Status = 0;
  need(waitpid(Pid, &Status, 0) == Pid, "cannot wait for " + Argv[0]);
  const auto End = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(End - Start).count(),
          WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status)};
}

// The peak resident set in KiB of `Argv`, as GNU time reports it: a run's peak counts that of
// the process it was started from, which time keeps small.
long peak(const std::vector<std::string>& Argv, const std::string& Report) {
  std::vector<std::string> Timed = {"time", "-f", "%M", "-o", Report};
  Timed.insert(Timed.end(), Argv.begin(), Argv.end());
  const Run R = run(Timed);
  need(R.Status == 0, Argv[0] + " under time ended with status " + std::to_string(R.Status));
  std::FILE* F = std::fopen(Report.c_str(), "r");
  need(F != nullptr, "no report of time's in " + Report);
  long KiB = 0;
  const bool Read = std::fscanf(F, "%ld", &KiB) == 1;
  (void)std::fclose(F);
  need(Read, "no figure in time's report " + Report);
  (void)std::remove(Report.c_str());
  return KiB;
}

// Writes `Size` random bytes to `Name`, `Picture`'s merge laid at `Off`, a megabyte at a time.
void writerom(const std::string& Name, int64_t Size, const std::vector<uint8_t>& Converted,
              int64_t Off) {
  std::FILE* F = std::fopen(Name.c_str(), "wb");
  need(F != nullptr, "cannot write " + Name);
  std::mt19937 Gen(32);
  std::vector<uint8_t> Block(1 << 20);
  for (int64_t At = 0; At < Size; At += static_cast<int64_t>(Block.size())) {
    for (uint8_t& B : Block) B = static_cast<uint8_t>(Gen());
    if (Off >= At && Off < At + static_cast<int64_t>(Block.size()) - 4096) {
      const MergePlan Plan =
          mergewords(Block.data(), static_cast<int32_t>(Block.size()), Converted.data(),
                     static_cast<int32_t>(Converted.size()), static_cast<int32_t>(Off - At),
                     static_cast<int32_t>(Converted.size()));
      need(Plan.Fits, "the picture does not fit");
    }
    need(std::fwrite(Block.data(), 1, Block.size(), F) == Block.size(), "cannot write " + Name);
  }
  need(std::fclose(F) == 0, "cannot write " + Name);
}

// The median of `V`.
double median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) try {
  need(argc >= 2 && argc <= 4, "usage: rompic_find_bench ROMPIC [WORK_DIR [ROUNDS]]");
  const std::string Rompic = argv[1];
  const std::string Dir = argc >= 3 ? argv[2] : ".";
  const int Rounds = argc >= 4 ? std::atoi(argv[3]) : 31;
  need(Rounds > 0, "ROUNDS must be a positive count");
  // A 64 x 64 picture of random indices and colours.
  std::mt19937 Gen(64);
  std::vector<uint8_t> File(kHead + 64 * 64);
  for (size_t k = 32; k < File.size(); ++k) {
    File[k] = static_cast<uint8_t>(k < kHead ? Gen() : Gen() % 16);
  }
  const std::string Picture = Dir + "/find-bench.pic";
  std::FILE* F = std::fopen(Picture.c_str(), "wb");
  need(F != nullptr && std::fwrite(File.data(), 1, File.size(), F) == File.size() &&
           std::fclose(F) == 0,
       "cannot write " + Picture);
  std::vector<uint8_t> Converted = File;
  Converted.resize(
      static_cast<size_t>(convert16(Converted.data(), static_cast<int32_t>(File.size()))));
  const std::string Rom = Dir + "/find-bench.rom";
  const int64_t Off = 0x1234567;  // odd, in the middle
  writerom(Rom, 32 << 20, Converted, Off);

  struct Mode {
    const char* Label;
    std::vector<std::string> Argv;
  };
  const std::vector<Mode> Modes = {
      {"floor: cat ROM > /dev/null", {"cat", Rom}},
      {"start-up: rompic --version", {Rompic, "--version"}},
      {"find PICTURE ROM", {Rompic, "find", Picture, Rom}},
      {"find --pixels", {Rompic, "find", "--pixels", Picture, Rom}},
      {"find --palette", {Rompic, "find", "--palette", Picture, Rom}},
      {"find --any-palette", {Rompic, "find", "--any-palette", Picture, Rom}},
  };
  for (const Mode& M : Modes) {
    const Run R = run(M.Argv);  // warms the page cache, and checks that the match is found
    need(R.Status == 0, std::string(M.Label) + " ended with status " + std::to_string(R.Status));
  }
  std::vector<std::vector<double>> Times(Modes.size());
  for (int r = 0; r < Rounds; ++r) {
    for (size_t m = 0; m < Modes.size(); ++m) Times[m].push_back(run(Modes[m].Argv).Ms);
  }
  std::printf("32 MiB of random bytes, a 64 x 64 picture; %d rounds\n", Rounds);
  std::printf("%-28s %10s %10s %10s %10s\n", "run", "median ms", "x floor", "fastest", "x floor");
  const double Floor = median(Times[0]);
  const double FloorMin = *std::min_element(Times[0].begin(), Times[0].end());
  for (size_t m = 0; m < Modes.size(); ++m) {
    const double T = median(Times[m]);
    const double Min = *std::min_element(Times[m].begin(), Times[m].end());
    std::printf("%-28s %10.2f %10.2f %10.2f %10.2f\n", Modes[m].Label, T, T / Floor, Min,
                Min / FloorMin);
  }

  writerom(Rom, int64_t{256} << 20, Converted, Off);
  std::printf("\n256 MiB of random bytes: one run, its peak memory (GNU time)\n");
  for (const Mode& M : Modes) {
    const Run R = run(M.Argv);
    need(R.Status == 0, std::string(M.Label) + " ended with status " + std::to_string(R.Status));
    std::printf("%-28s %10.2f ms %8ld KiB\n", M.Label, R.Ms,
                peak(M.Argv, Dir + "/find-bench.peak"));
  }
  (void)std::remove(Rom.c_str());
  (void)std::remove(Picture.c_str());
  return 0;
} catch (const std::exception& E) {
  std::fprintf(stderr, "rompic_find_bench: %s\n", E.what());
  return 1;
}
