#include "relay/ack.h"

#include <ctime>

namespace nimbrel::relay {
namespace {

// The n-th (from 1) of the pieces of `text` that `sep` divides: a component of
// a field, or a field of a segment.
std::string_view piece(std::string_view text, char sep, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + 1);
  }
  return text.substr(0, text.find(sep));
}

std::string utcStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S+0000", &tm);
  return buf;
}

}  // namespace

std::string_view ackCode(fate f, nimbrel::errorKind why) {
  switch (f) {
    case fate::stored:
      return "AA";
    case fate::unstored:
    case fate::undelivered:
      return "AE";
    case fate::oversize:
    case fate::notMessage:
      return "AR";
    case fate::refused:
      return why == nimbrel::errorKind::noMessage ? "AR" : "AE";
    case fate::delivered:
      break;
  }
  return "";
}

std::string buildAck(const mshHeader& h, std::string_view code, std::string_view text, std::string_view controlId,
                     std::chrono::system_clock::time_point now) {
  const char fs = h.sep.fs;
  std::string a = "MSH";
  a.push_back(fs);
  a.append(h.encoding);
  for (std::size_t n : {5, 6, 3, 4}) a.append(1, fs).append(h.fields[n]);
  a.append(1, fs).append(utcStamp(now)).append(1, fs);
  a.append(1, fs).append("ACK");
  if (const std::string_view trigger = piece(h.fields[9], h.sep.comp, 2); !trigger.empty())
    a.append(1, h.sep.comp).append(trigger).append(1, h.sep.comp).append("ACK");
  a.append(1, fs);
  appendEscaped(controlId, h.sep, a);
  a.append(1, fs).append(h.fields[11]).append(1, fs).append(h.fields[12]).append("\r");
  a.append("MSA").append(1, fs).append(code).append(1, fs).append(h.fields[10]);
  if (!text.empty()) {
    a.append(1, fs);
    appendEscaped(text, h.sep, a);
  }
  a.append("\r");
  return a;
}

bool beginsWithMsh(std::string_view message) {
  const std::string_view rest = message.substr(leadingRun(message));
  return rest.size() >= 4 && rest.starts_with("MSH") && isSeparatorByte(static_cast<unsigned char>(rest[3]));
}

std::string_view msaField(std::string_view ack, std::size_t n) {
  while (!ack.empty()) {
    const std::size_t eol = ack.find_first_of("\r\n");
    std::string_view line = ack.substr(0, eol);
    ack.remove_prefix(eol == std::string_view::npos ? ack.size() : eol + 1);
    line.remove_prefix(leadingRun(line));
    if (line.size() < 4 || !line.starts_with("MSA")) continue;
    const std::string_view rest = line.substr(4);
    return piece(rest, line[3], n);
  }
  return {};
}

bool answers(std::string_view ack, std::string_view controlId) {
  const std::string_view id = msaField(ack, 2);
  return id.empty() || id == controlId;
}

}  // namespace nimbrel::relay
