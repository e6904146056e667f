#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/spawn.h"

namespace nimbrel::relay::testing {

child::child(const std::vector<std::string>& argv, bool watchStdout) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of children started later; an inherited write end
  // would hold a pipe open after its real user had gone.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  nimbrel::testing::spawnSpec s{.argv = argv, .in = in[0]};
  if (watchStdout) {
    s.out = out[1];
    s.err = nimbrel::testing::kDevNull;
  } else {
    s.err = out[1];
  }
  pid_ = nimbrel::testing::spawn(s);
  // The parent gives up the child's ends. If it kept out[1], read() on outFd_ would never report
  // end of file and the reader thread could not finish.
  close(in[0]);
  close(out[1]);
  inFd_ = in[1];
  outFd_ = out[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(outFd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      const std::lock_guard lock(mu_);
      // A read error counts as end of file, so that waiters stop waiting for text that can no
      // longer come.
      if (n <= 0) {
        eof_ = true;
        changed_.notify_all();
        return;
      }
      text_.append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  });
}

child::~child() {
  // A negative status_ means the child has not been reaped, so pid_ still belongs to it.
  if (status_ < 0) {
    kill(pid_, SIGKILL);
    wait(milliseconds(5000));
  }
  closeInput();
  // The reader must be gone before outFd_ is closed, or it could read from a descriptor number
  // that has been reused.
  if (reader_.joinable()) reader_.join();
  close(outFd_);
}

// Searches everything collected since the start, so a line printed before the call is found too,
// and a repeated call returns the same first match. A match counts only once its line feed has
// arrived, so the caller never gets half a port number.
std::string child::waitForLine(const std::string& needle, milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::string found;
  changed_.wait_for(lock, timeout, [&] {
    const std::size_t at = text_.find(needle);
    const std::size_t end = at == std::string::npos ? at : text_.find('\n', at);
    // At end of file this ends the wait with `found` still empty.
    if (end == std::string::npos) return eof_;
    const std::size_t before = text_.rfind('\n', at);
    const std::size_t begin = before == std::string::npos ? 0 : before + 1;
    found = text_.substr(begin, end - begin);
    return true;
  });
  return found;
}

bool child::waitForCount(const std::string& needle, std::size_t n, milliseconds timeout) {
  auto count = [&] {
    std::size_t c = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++c;
    return c;
  };
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return eof_ || count() >= n; });
  return count() >= n;
}

std::string child::output() const {
  const std::lock_guard lock(mu_);
  return text_;
}

void child::signal(int sig) { kill(pid_, sig); }

void child::closeInput() {
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
}

// Polls every 5 ms, as waitpid itself has no timeout. The result is kept in status_ because a
// child can be reaped only once.
int child::wait(milliseconds timeout) {
  if (status_ >= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // A child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // The reader ends at end of file, so after this join output() holds all that was collected.
      if (reader_.joinable()) reader_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

namespace {

std::vector<std::string> relayArgv(std::vector<std::string> args, unsigned descriptors) {
  args.insert(args.begin(), NIMBREL_MLLP_BINARY);
  args.insert(args.begin() + 1, {"--listen", "127.0.0.1:0"});
  if (std::find(args.begin(), args.end(), "--probe-interval") == args.end())
    args.insert(args.end(), {"--probe-interval", "0"});
  if (descriptors > 0) {
    const std::string n = std::to_string(descriptors);
    args.insert(args.begin(), {"/usr/bin/prlimit", "--nofile=" + n + ":" + n});
  }
  return args;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

relayProcess::relayProcess(std::vector<std::string> args, unsigned descriptors)
    : proc_(relayArgv(std::move(args), descriptors)) {
  const std::string line = proc_.waitForLine("listening on 127.0.0.1:");
  if (line.empty()) throw std::runtime_error("the relay did not start: " + proc_.output());
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
}

std::uint16_t metricsPort(relayProcess& r) {
  const std::string line = r.proc().waitForLine("metrics on ");
  return static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
}

nlohmann::json scrape(std::uint16_t port) {
  const auto r = nimbrel::testing::runProgram(
      {python(), (relayTestDir() / "scrape.py").string(), "127.0.0.1", std::to_string(port)});
  if (r.status != 0) {
    ADD_FAILURE() << r.err << "\n(the scrape needs Debian's python3-prometheus-client)";
    return nlohmann::json::object({{"samples", nlohmann::json::object()}, {"types", nlohmann::json::object()}});
  }
  return nlohmann::json::parse(r.out);
}

std::filesystem::path saltFile(const std::filesystem::path& dir, const std::string& content) {
  const std::filesystem::path p = dir / "salt";
  nimbrel::testing::writeFile(p, content);
  chmod(p.c_str(), 0600);
  return p;
}

std::string nimbrelOutput(const std::string& message, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-salt", "secret"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("-");
  const nimbrel::testing::runResult r = nimbrel::testing::runNimbrel(args, message);
  if (r.status != 0) throw std::runtime_error("nimbrel failed: " + r.err);
  return r.out;
}

std::string exampleMessage(const std::string& name, const std::string& controlId) {
  std::string m = nimbrel::testing::readFile(nimbrel::testing::sourceDir() / "examples" / name);
  // MSH-10 is the ninth field after "MSH|".
  std::size_t at = 0;
  // MSH-1 is the bar itself, so the first pass stops at the start of MSH-2 and the ninth at
  // MSH-10.
  for (int i = 0; i < 9; ++i) at = m.find('|', at) + 1;
  m.replace(at, m.find('|', at) - at, controlId);
  return m;
}

certificates::certificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  auto key = [&](const std::string& name) { run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/" + name + ".key 2>/dev/null"); };
  // A certificate for `name` signed by the CA, with `san` as its subject alternative names.
  auto issue = [&](const std::string& name, const std::string& cn, const std::string& san) {
    key(name);
    run("openssl req -new -key " + d + "/" + name + ".key -subj /CN=" + cn + " -out " + d + "/" + name +
        ".csr 2>/dev/null");
    nimbrel::testing::writeFile(dir / (name + ".ext"), "subjectAltName=" + san + "\n");
    run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile " +
        d + "/" + name + ".ext -out " + d + "/" + name + ".pem 2>/dev/null");
  };
  key("ca");
  run("openssl req -x509 -new -key " + d + "/ca.key -subj /CN=nimbrel-test-ca -days 2 -out " + d + "/ca.pem 2>/dev/null");
  issue("server", "127.0.0.1", "IP:127.0.0.1");
  issue("wrong", "wrong.example", "DNS:wrong.example");
  issue("client", "sender", "DNS:sender.example");
  // One that expired long ago, signed by the CA (openssl ca sets both dates).
  key("expired");
  run("openssl req -new -key " + d + "/expired.key -subj /CN=127.0.0.1 -out " + d + "/expired.csr 2>/dev/null");
  std::filesystem::create_directory(dir / "ca-db");
  nimbrel::testing::writeFile(dir / "ca-db" / "index", "");
  nimbrel::testing::writeFile(dir / "ca-db" / "serial", "01\n");
  nimbrel::testing::writeFile(dir / "ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + d + "/ca-db/index\nserial = " + d +
                                                  "/ca-db/serial\nnew_certs_dir = " + d +
                                                  "/ca-db\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n");
  run("openssl ca -batch -config " + d + "/ca.cnf -cert " + d + "/ca.pem -keyfile " + d + "/ca.key -in " + d +
      "/expired.csr -out " + d + "/expired.pem -startdate 20200101000000Z -enddate 20200102000000Z 2>/dev/null");
  key("rogue");
  run("openssl req -x509 -new -key " + d + "/rogue.key -subj /CN=rogue -days 2 -out " + d + "/rogue.pem 2>/dev/null");
  ca = dir / "ca.pem";
  serverCert = dir / "server.pem";
  serverKey = dir / "server.key";
  wrongCert = dir / "wrong.pem";
  wrongKey = dir / "wrong.key";
  clientCert = dir / "client.pem";
  clientKey = dir / "client.key";
  expiredCert = dir / "expired.pem";
  expiredKey = dir / "expired.key";
  rogueCert = dir / "rogue.pem";
  rogueKey = dir / "rogue.key";
}

std::vector<family> relayFamilies() {
  std::vector<family> all{kAnswered};
  for (const metric& m : kMetrics)
    if (!m.f.name.empty()) all.push_back(m.f);
  all.insert(all.end(), {kExchange, kTlsFailures, kBuildInfo});
  return all;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The system's interpreter, where the Debian python3-hl7 lives.
std::string python() { return "/usr/bin/python3"; }

std::filesystem::path relayTestDir() { return nimbrel::testing::sourceDir() / "tests" / "relay"; }

}  // namespace nimbrel::relay::testing
