// Times nimbrel::deidentifier::process on one file held in memory, one call per
// round, for the comparison with the Python binding (bench/python.py).
//   process_time FILE SALT ROUNDS  ->  one line per round: wall seconds, and the
//   calling thread's CPU seconds (less disturbed by whatever else the machine runs)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nimbrel/nimbrel.hpp>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: process_time FILE SALT ROUNDS\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const nimbrel::deidentifier d(nimbrel::settings{.salt = argv[2]});
  const auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  for (int k = std::atoi(argv[3]); k > 0; --k) {
    const double cpuStart = cpu();
    const auto start = std::chrono::steady_clock::now();
    const nimbrel::output out = d.process(input);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpuTook = cpu() - cpuStart;
    if (!out.ok()) {
      std::fprintf(stderr, "process_time: %s: %s\n", argv[1], out.text.c_str());
      return 1;
    }
    std::printf("%.6f %.6f\n", took.count(), cpuTook);
  }
  return 0;
}
