// Running the real nimbrel-mllp binary and the Python peers for end-to-end tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "relay/counters.h"

namespace nimbrel::relay::testing {

using std::chrono::milliseconds;

// A child process whose standard error (or standard output) is collected line by
// line; killed at the end of the scope if it still runs.
class child {
 public:
  // `watchStdout`: collect standard output instead of standard error.
  child(const std::vector<std::string>& argv, bool watchStdout = false);
  ~child();
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  // Waits for a line containing `needle`; returns it, or empty on timeout or exit.
  std::string waitForLine(const std::string& needle, milliseconds timeout = milliseconds(10000));
  // Waits until `needle` has occurred `n` times.
  bool waitForCount(const std::string& needle, std::size_t n, milliseconds timeout = milliseconds(10000));
  std::string output() const;
  void signal(int sig);
  // Exit status (or 128 + signal); -1 if it has not ended within `timeout`.
  int wait(milliseconds timeout = milliseconds(10000));
  // Closes the child's standard input.
  void closeInput();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int status_ = -1;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
  bool eof_ = false;
  std::thread reader_;
};

// nimbrel-mllp listening on a free loopback port; with `descriptors`, under
// that limit of open files (soft and hard, so the relay cannot raise it).
// Without probes (--probe-interval 0) unless `args` gives one, so that the
// downstream sees only the connections that messages open.
class relayProcess {
 public:
  explicit relayProcess(std::vector<std::string> args, unsigned descriptors = 0);
  std::uint16_t port() const { return port_; }
  child& proc() { return proc_; }

 private:
  child proc_;
  std::uint16_t port_ = 0;
};

// The salt file that the relays of the tests use: "secret" and a line feed.
std::filesystem::path saltFile(const std::filesystem::path& dir, const std::string& content = "secret\n");

// What `nimbrel -salt secret [extra] -` makes of `message`.
std::string nimbrelOutput(const std::string& message, const std::vector<std::string>& extra = {});

// A short ADT message with control ID S1, for tests that need any message.
inline const std::string kShort = "MSH|^~\\&|A|B|C|D|20240101||ADT^A08|S1|P|2.5\rPID|1||123456^^^H^MR||DOE^JOHN\r";

// The example messages with a given control ID in MSH-10.
std::string exampleMessage(const std::string& name, const std::string& controlId);

// Certificates made at test time with the openssl command: a CA, a server
// certificate for 127.0.0.1 (good for two days), one for another host name,
// one for 127.0.0.1 that expired on 2020-01-02, a client certificate from the
// CA and a self-signed client certificate nobody trusts.
struct certificates {
  explicit certificates(const std::filesystem::path& dir);
  std::filesystem::path ca, serverCert, serverKey, wrongCert, wrongKey, expiredCert, expiredKey, clientCert, clientKey,
      rogueCert, rogueKey;
};

// Every family of the relay's lists: messages by outcome, the list's rows that
// --metrics writes, the exchange histogram.
std::vector<family> relayFamilies();

// The port of the relay's --metrics endpoint, from its log.
std::uint16_t metricsPort(relayProcess& r);

// The samples of one scrape of `port` by "name{label=value,...}" under
// "samples", and the families' types under "types", as the Prometheus client's
// parser reads them.
nlohmann::json scrape(std::uint16_t port);

// How often `needle` occurs in `text` (lines of a log, say).
std::size_t occurrences(const std::string& text, const std::string& needle);

std::string python();
std::filesystem::path relayTestDir();

}  // namespace nimbrel::relay::testing
