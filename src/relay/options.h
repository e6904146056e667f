// The relay's command line: long options only (--name value or --name=value),
// parsed by a table so that a new option is one row.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::relay {

using seconds = std::chrono::duration<double>;

// A host (name, IPv4 or IPv6 address, without brackets) and a TCP port.
struct endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// "HOST:PORT" with the host in brackets when it is an IPv6 address.
std::string format(const endpoint& e);

struct config {
  endpoint listen{"127.0.0.1", 2575};
  endpoint to;             // empty host: not given
  std::string toDir;       // empty: not given
  std::string saltFile;
  bool providers = false;
  bool keepAcc = false;
  bool allFields = false;
  std::string profile;    // a built-in rules profile; empty: none
  std::string rulesFile;  // a site rules file; empty: none
  std::uint64_t maxMessage = 16 << 20;
  seconds ackTimeout{30};
  seconds idleTimeout{600};  // zero: never
  seconds frameTimeout{30};  // from a frame's first byte to its last
  std::uint64_t maxConnections = 1000;
  std::uint64_t maxBuffered = 256 << 20;  // bytes of unfinished frames, all connections together
  seconds stats{0};          // zero: no stats lines
  seconds probeInterval{10};  // zero: no probes
  endpoint metrics;          // empty host: no metrics endpoint
  std::string tlsCert;
  std::string tlsKey;
  std::string tlsClientCa;
  bool toTls = false;
  std::string toCa;  // empty: the system's trusted certificates
  unsigned threads = 1;  // set to the processor count before parsing
  bool help = false;
  bool version = false;
};

struct parsed {
  config cfg;
  std::string error;  // empty: parsed and consistent
};

// `args` excludes the program's name; `threads` is the default of --threads.
// Checks the values and how the options fit together (one of --to and --to-dir,
// a key with every certificate); --help and --version skip those checks.
parsed parseOptions(const std::vector<std::string_view>& args, unsigned threads);

std::string usageText(unsigned threads);
std::string versionText();

}  // namespace nimbrel::relay
