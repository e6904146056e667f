#include "relay/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/quote.h"
#include "programs/settingtexts.h"
#include "programs/version.h"

namespace nimbrel::relay {
namespace {

using setter = std::string (*)(config&, std::string_view);

// One option. `value` names what follows it in the usage text; empty for an
// option that takes no value. `shown` is the default as the usage text shows it.
struct option {
  std::string_view name;
  std::string_view value;
  std::string_view help;
  // Text only: the defaults that take effect are the initialisers in config, so a changed default
  // has to be changed in both places.
  std::string_view shown;
  // A plain function pointer, which a lambda without captures converts to; this lets the whole
  // table be constexpr.
  setter set;
};

// True only if the entire text is one number that fits T. from_chars takes no leading space or
// plus sign and reports overflow, so 65536 fails for a 16-bit port; the comparison of `end`
// refuses 80x, although `out` is already 80 by then.
template <typename T>
bool wholeNumber(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Splits at the last colon, so that the colons inside a bracketed address stay with the host:
// [::1]:2575 gives host ::1 and port 2575. `e` is written only after both parts have passed.
std::string parseEndpoint(std::string_view s, endpoint& e, bool portZeroOk) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return "expected HOST:PORT";
  std::string_view host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets the split is ambiguous: ::1:2575 could be ::1 with a port, or one longer
    // address.
    return "write an IPv6 address in brackets, as [::1]:2575";
  }
  // Catches both :2575 and []:2575. An empty host means "not given" in config, so letting it
  // through would look as if the option were absent.
  if (host.empty()) return "the host is missing";
  std::uint16_t port = 0;
  if (!wholeNumber(s.substr(colon + 1), port)) return "the port is not a number from 0 to 65535";
  if (port == 0 && !portZeroOk) return "the port must not be 0";
  e.host = std::string(host);
  e.port = port;
  return {};
}

// The fixed format takes no exponent: 1e3 stops at the e and fails the check of `end`. from_chars
// does accept inf and nan, which is why isfinite is tested as well.
std::string parseSeconds(std::string_view s, seconds& out, bool zeroOk) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0 || v > 1e6)
    return "expected a number of seconds, such as 30 or 0.5";
  // Zero means "never" where it is allowed. As an ACK timeout it would leave the wait for the
  // downstream without a deadline.
  if (v == 0 && !zeroOk) return "must be more than 0";
  out = seconds(v);
  return {};
}

std::string parseCount(std::string_view s, std::uint64_t& out, std::uint64_t most, std::string_view what) {
  if (!wholeNumber(s, out) || out == 0 || out > most)
    return "expected a number of " + std::string(what) + " from 1 to " + std::to_string(most);
  return {};
}

// Refuses an empty value because an empty field stands for an option that was not given: --to-dir=
// would otherwise pass as no directory at all.
std::string setText(std::string& field, std::string_view v) {
  if (v.empty()) return "must not be empty";
  field = std::string(v);
  return {};
}

// In ascending order of names; the usage text lists them in this order.
constexpr std::array kOptions{
    option{"ack-timeout", "SECONDS", "how long to wait for the downstream's ACK to each message", "30",
           [](config& c, std::string_view v) { return parseSeconds(v, c.ackTimeout, false); }},
    option{"all-fields", "", kAllFieldsHelp, "",
           [](config& c, std::string_view) { c.allFields = true; return std::string(); }},
    option{"help", "", "show this text and exit", "",
           [](config& c, std::string_view) { c.help = true; return std::string(); }},
    option{"frame-timeout", "SECONDS", "close a sender's connection whose frame is not whole this long after its first byte",
           "30", [](config& c, std::string_view v) { return parseSeconds(v, c.frameTimeout, false); }},
    option{"idle-timeout", "SECONDS", "close a sender's connection after this long without a byte; 0: never",
           "600", [](config& c, std::string_view v) { return parseSeconds(v, c.idleTimeout, true); }},
    option{"keep-acc", "", kKeepAccHelp, "",
           [](config& c, std::string_view) { c.keepAcc = true; return std::string(); }},
    option{"listen", "HOST:PORT", "accept senders here; port 0 takes a free port", "127.0.0.1:2575",
           [](config& c, std::string_view v) { return parseEndpoint(v, c.listen, true); }},
    option{"max-buffered", "BYTES",
           "bytes of unfinished frames held for all connections together; the frame that would pass it gets AR",
           "268435456", [](config& c, std::string_view v) { return parseCount(v, c.maxBuffered, 1ULL << 40, "bytes"); }},
    option{"max-connections", "N", "senders' connections open at once; a further one is closed at once", "1000",
           [](config& c, std::string_view v) { return parseCount(v, c.maxConnections, 1000000, "connections"); }},
    option{"max-message", "BYTES", "refuse larger frames (AR) and close the connection", "16777216",
           [](config& c, std::string_view v) { return parseCount(v, c.maxMessage, 1U << 30, "bytes"); }},
    option{"metrics", "HOST:PORT", "serve Prometheus metrics over HTTP here (GET /metrics); port 0 takes a free port", "",
           [](config& c, std::string_view v) { return parseEndpoint(v, c.metrics, true); }},
    option{"probe-interval", "SECONDS",
           "while no message goes through, check that the downstream can be reached this often; 0: never", "10",
           [](config& c, std::string_view v) { return parseSeconds(v, c.probeInterval, true); }},
    option{"profile", "NAME", kProfileHelp, "",
           [](config& c, std::string_view v) { return setText(c.profile, v); }},
    option{"providers", "", kProvidersHelp, "",
           [](config& c, std::string_view) { c.providers = true; return std::string(); }},
    option{"rules", "FILE", kRulesHelp, "",
           [](config& c, std::string_view v) { return setText(c.rulesFile, v); }},
    option{"salt-file", "FILE", "the secret salt: the file's content without its trailing line feeds", "",
           [](config& c, std::string_view v) { return setText(c.saltFile, v); }},
    option{"stats", "SECONDS", "log the totals every SECONDS; 0: never", "0",
           [](config& c, std::string_view v) { return parseSeconds(v, c.stats, true); }},
    option{"threads", "N", "threads that serve the connections", "",
           [](config& c, std::string_view v) {
             if (!wholeNumber(v, c.threads) || c.threads == 0 || c.threads > 256)
               return std::string("expected a number from 1 to 256");
             return std::string();
           }},
    option{"tls-cert", "FILE", "serve TLS with this certificate chain (PEM); needs --tls-key", "",
           [](config& c, std::string_view v) { return setText(c.tlsCert, v); }},
    option{"tls-client-ca", "FILE", "require client certificates signed by these CAs (PEM)", "",
           [](config& c, std::string_view v) { return setText(c.tlsClientCa, v); }},
    option{"tls-key", "FILE", "the private key of --tls-cert (PEM)", "",
           [](config& c, std::string_view v) { return setText(c.tlsKey, v); }},
    option{"to", "HOST:PORT", "the downstream system; each sender gets its own connection to it", "",
           [](config& c, std::string_view v) { return parseEndpoint(v, c.to, false); }},
    option{"to-ca", "FILE", "trust these CAs (PEM) for --to-tls instead of the system's", "",
           [](config& c, std::string_view v) { return setText(c.toCa, v); }},
    option{"to-dir", "DIR", "instead of --to: write each message to its own file in DIR", "",
           [](config& c, std::string_view v) { return setText(c.toDir, v); }},
    option{"to-tls", "", "speak TLS to the downstream, verifying its certificate and host name", "",
           [](config& c, std::string_view) { c.toTls = true; return std::string(); }},
    option{"version", "", "show the version and exit", "",
           [](config& c, std::string_view) { c.version = true; return std::string(); }},
};

// Matches whole names only, so --tls does not stand for --tls-key. The pointer leads into the
// static table and stays valid; nullptr means unknown.
const option* findOption(std::string_view name) {
  for (const option& o : kOptions)
    if (o.name == name) return &o;
  return nullptr;
}

// How the options fit together, once all are read.
std::string checkCombination(const config& c) {
  // The two are equal when both are missing or both are given, and either is an error; the inner
  // test picks the message.
  if (c.to.host.empty() == c.toDir.empty())
    return c.toDir.empty() ? "give the downstream with --to HOST:PORT, or a directory with --to-dir DIR"
                           : "--to and --to-dir exclude each other";
  if (c.saltFile.empty()) return "--salt-file FILE is needed: the relay never runs with a random salt";
  if (c.tlsCert.empty() != c.tlsKey.empty()) return "--tls-cert and --tls-key go together";
  // The check above has already paired certificate and key, so looking at the certificate is
  // enough here.
  if (!c.tlsClientCa.empty() && c.tlsCert.empty()) return "--tls-client-ca needs --tls-cert and --tls-key";
  if (c.toTls && c.to.host.empty()) return "--to-tls needs --to";
  if (!c.toCa.empty() && !c.toTls) return "--to-ca needs --to-tls";
  return {};
}

}  // namespace

// The inverse of parseEndpoint: host ::1 and port 2575 become [::1]:2575. A colon in the host is
// what marks an IPv6 address.
std::string format(const endpoint& e) {
  const bool v6 = e.host.find(':') != std::string::npos;
  return (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
}

// Works from left to right, so a repeated option overwrites its earlier value, while a flag once
// set stays set. When `error` is not empty, the config may be only partly filled.
parsed parseOptions(const std::vector<std::string_view>& args, unsigned threads) {
  parsed p;
  p.cfg.threads = threads;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "-h") a = "--help";
    // The length test also refuses a bare "--", which would leave no name to look up.
    if (a.size() < 3 || a.substr(0, 2) != "--") {
      p.error = "unexpected argument " + quote(a) + ": every setting is an option such as --to HOST:PORT";
      return p;
    }
    const std::size_t eq = a.find('=');
    // The first equals sign ends the name, and later ones belong to the value: --salt-file=a=b
    // gives a=b. For --to=h:1, `eq` is 4, so the name is the 2 characters after the dashes.
    const std::string_view name = a.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    const option* o = findOption(name);
    if (o == nullptr) {
      p.error = "unknown option --" + std::string(name);
      return p;
    }
    std::string_view value;
    if (o->value.empty()) {
      if (eq != std::string_view::npos) {
        p.error = "option --" + std::string(name) + " takes no value";
        return p;
      }
    } else if (eq != std::string_view::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even if it begins with dashes, and the increment
      // keeps the loop from reading it as an option.
      value = args[++i];
    } else {
      p.error = "option --" + std::string(name) + " needs a value (" + std::string(o->value) + ")";
      return p;
    }
    if (std::string why = o->set(p.cfg, value); !why.empty()) {
      p.error = "invalid value " + quote(value) + " for --" + std::string(name) + ": " + why;
      return p;
    }
  }
  if (!p.cfg.help && !p.cfg.version) p.error = checkCombination(p.cfg);
  return p;
}

std::string usageText(unsigned threads) {
  std::string t =
      "usage: nimbrel-mllp --to HOST:PORT --salt-file FILE [options]\n"
      "       nimbrel-mllp --to-dir DIR --salt-file FILE [options]\n\n"
      "Relays MLLP-framed HL7 messages, de-identified, to a downstream system or a\n"
      "directory, and acknowledges each one only after it was delivered.\n\n";
  std::size_t width = 0;
  // The 3 covers the two dashes and the space between name and value. The longest row,
  // --idle-timeout SECONDS, gives 12 + 7 + 3 = 22.
  for (const option& o : kOptions) width = std::max(width, o.name.size() + o.value.size() + 3);
  for (const option& o : kOptions) {
    std::string entry = "  --" + std::string(o.name);
    if (!o.value.empty()) entry.append(" ").append(o.value);
    // Two columns for the indent and two for the gap before the help: with a width of 22, every
    // help text starts after column 26.
    entry.resize(width + 4, ' ');
    entry.append(o.help);
    // This default is known only at run time, so it comes from the caller and not from the table.
    if (o.name == "threads") entry.append(" (default " + std::to_string(threads) + ")");
    else if (!o.shown.empty()) entry.append(" (default " + std::string(o.shown) + ")");
    t.append(entry).append("\n");
  }
  t.append("\n").append(disclaimerText());
  return t;
}

// The qualified name is needed: unqualified, the lookup would stop at this function, which takes
// no argument.
std::string versionText() { return nimbrel::versionText("nimbrel-mllp"); }

}  // namespace nimbrel::relay
