// The relay benchmark's peers as a program:
//   mllp_peer sink [PORT]                 a sink that ACKs at once; prints "port N", runs until stdin closes
//   mllp_peer load HOST PORT CONNS SECS   CONNS senders, each waiting for every ACK; prints one JSON line
//   mllp_peer idle HOST PORT CONNS        opens CONNS connections, prints "open N", holds them until stdin closes
// Messages are the benchmark corpus's ADT^A01 and ORU^R01 (about 1 KB), alternately.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "peers.h"

namespace {

using namespace nimbrel::relay::peers;
using clock_type = std::chrono::steady_clock;

// Discards what it reads and returns at end of file or on an error, so a parent process ends this
// program by closing the pipe.
void waitForStdinToClose() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
}

std::vector<std::string> messages() {
  namespace b = nimbrel::bench;
  // The arguments are constants, so no setting of a run changes how the messages are made. Their
  // control IDs go from B0 to B999.
  const std::vector<b::person> pool = b::makePool(500, 42);
  b::draws d(7);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 1000; ++i) {
    std::string ctrl = "B";
    ctrl += std::to_string(i);
    const b::person& p = b::somePatient(d, pool);
    std::string m;
    for (const std::string& s : i % 2 == 0 ? b::adt(d, p, ctrl) : b::oru(d, p, ctrl)) m += s + "\r";
    out.push_back(std::move(m));
  }
  return out;
}

// Each connection has one message under way at a time, so a slower relay is also offered less
// load. The exit status is 0 only if there was no error and at least one message was acknowledged.
int load(const std::string& host, std::uint16_t port, unsigned conns, double secs) {
  const std::vector<std::string> msgs = messages();
  std::size_t bytes = 0;
  for (const std::string& m : msgs) bytes += m.size();
  // Each thread writes only to its own element, and the outer vectors keep their size while
  // threads run, so no lock is needed. The results are merged after the joins.
  std::vector<std::vector<std::uint32_t>> lat(conns);  // microseconds per exchange
  std::vector<std::size_t> errors(conns, 0);
  std::vector<std::thread> threads;
  const auto start = clock_type::now();
  const auto until = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(secs));
  for (unsigned c = 0; c < conns; ++c) {
    threads.emplace_back([&, c] {
      connection link = connection::dial(host, port);
      // The offset makes the connections start at different messages: connection 1 at 97,
      // connection 11 at 1067 % 1000 = 67.
      for (std::size_t i = c * 97; clock_type::now() < until; ++i) {
        const auto t0 = clock_type::now();
        const std::optional<std::string> ack = link.exchange(msgs[i % msgs.size()], std::chrono::seconds(30));
        const auto t1 = clock_type::now();
        // A reply other than AA is an error, but the connection goes on. Without a reply it is
        // given up, since a late ACK would be taken for the answer to the next message. Neither
        // case adds a latency.
        if (!ack || ack->find("MSA|AA|") == std::string::npos) {
          ++errors[c];
          if (!ack) return;
          continue;
        }
        lat[c].push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Includes connecting and the exchanges still under way at the deadline, so it can exceed the
  // requested seconds. The rate is computed from this time.
  const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
  std::vector<std::uint32_t> all;
  std::size_t errs = 0;
  for (unsigned c = 0; c < conns; ++c) {
    all.insert(all.end(), lat[c].begin(), lat[c].end());
    errs += errors[c];
  }
  std::sort(all.begin(), all.end());
  // Takes the sample at rank q * size, rounded down: of 10 samples, 0.5 picks index 5 and 0.999
  // index 9. The min keeps the index valid for q = 1.
  auto pct = [&](double q) { return all.empty() ? 0U : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
  std::printf("{\"messages\": %zu, \"errors\": %zu, \"seconds\": %.3f, \"rate\": %.0f, \"mean_bytes\": %zu, "
              "\"p50_us\": %u, \"p99_us\": %u, \"p999_us\": %u, \"max_us\": %u}\n",
              all.size(), errs, wall, all.size() / wall, bytes / msgs.size(), pct(0.5), pct(0.99), pct(0.999),
              all.empty() ? 0U : all.back());
  return errs == 0 && !all.empty() ? 0 : 1;
}

int idle(const std::string& host, std::uint16_t port, unsigned conns) {
  std::vector<connection> open;
  open.reserve(conns);
  for (unsigned c = 0; c < conns; ++c) open.push_back(connection::dial(host, port));
  // Printed only after every dial has succeeded, as a failed one throws.
  std::printf("open %u\n", conns);
  // Output to a pipe is buffered, so without the flush a parent waiting for this line would not
  // see it.
  std::fflush(stdout);
  waitForStdinToClose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
    // Each connection takes a descriptor, so the soft limit is raised to the hard one, which needs
    // no privilege.
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  const std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() >= 1 && a.size() <= 2 && a[0] == "sink") {
      // With port 0 the system picks a free port, and the line printed next tells which.
      sink s(a.size() == 2 ? static_cast<std::uint16_t>(std::stoi(a[1])) : 0);
      std::printf("port %u\n", s.port());
      std::fflush(stdout);
      waitForStdinToClose();
      return 0;
    }
    if (a.size() == 5 && a[0] == "load")
      return load(a[1], static_cast<std::uint16_t>(std::stoi(a[2])), static_cast<unsigned>(std::stoul(a[3])),
                  std::stod(a[4]));
    if (a.size() == 4 && a[0] == "idle")
      return idle(a[1], static_cast<std::uint16_t>(std::stoi(a[2])), static_cast<unsigned>(std::stoul(a[3])));
  } catch (const std::exception& e) {
    // A malformed number, a bad address or a failed connection ends here with 1; a wrong command
    // or argument count gets the usage text and 2.
    std::cerr << "mllp_peer: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: mllp_peer sink [PORT] | load HOST PORT CONNS SECS | idle HOST PORT CONNS\n";
  return 2;
}
