// Times nimbrel::deidentifier::process on one file held in memory, one call per
// round, for the comparison with the Python binding (bench/python.py).
//   process_time FILE SALT ROUNDS  ->  one line per round: seconds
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
  for (int k = std::atoi(argv[3]); k > 0; --k) {
    const auto start = std::chrono::steady_clock::now();
    const nimbrel::output out = d.process(input);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!out.ok()) {
      std::fprintf(stderr, "process_time: %s: %s\n", argv[1], out.error.c_str());
      return 1;
    }
    std::printf("%.6f\n", took.count());
  }
  return 0;
}
