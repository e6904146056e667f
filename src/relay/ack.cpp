#include "relay/ack.h"

#include <ctime>

namespace nimbrel::relay {
namespace {

bool isSeparatorByte(unsigned char c) {
  const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  return c >= 0x21 && c <= 0x7E && !word;
}

// The length of a line's leading run: bytes up to 0x20 and whole UTF-8
// byte-order marks.
std::size_t leadingRun(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (static_cast<unsigned char>(line[i]) <= 0x20) {
      ++i;
    } else if (line.substr(i, 3) == "\xEF\xBB\xBF") {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

bool mshAt(std::string_view line) {
  return line.size() >= 4 && line.substr(0, 3) == "MSH" && isSeparatorByte(static_cast<unsigned char>(line[3]));
}

std::string_view component(std::string_view field, char comp, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t at = field.find(comp);
    if (at == std::string_view::npos) return {};
    field.remove_prefix(at + 1);
  }
  return field.substr(0, field.find(comp));
}

// `text` with each separator byte written as its HL7 escape sequence.
std::string escaped(std::string_view text, const header& h) {
  std::string out;
  for (char c : text) {
    const char code = c == h.fs ? 'F' : c == h.comp ? 'S' : c == h.rep ? 'R' : c == h.sub ? 'T' : c == h.esc ? 'E' : 0;
    if (code == 0) {
      out.push_back(c);
    } else {
      out.push_back(h.esc);
      out.push_back(code);
      out.push_back(h.esc);
    }
  }
  return out;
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

bool beginsWithMsh(std::string_view message) { return mshAt(message.substr(leadingRun(message))); }

std::string_view ackCode(std::string_view ack) {
  while (!ack.empty()) {
    const std::size_t eol = ack.find_first_of("\r\n");
    std::string_view line = ack.substr(0, eol);
    ack.remove_prefix(eol == std::string_view::npos ? ack.size() : eol + 1);
    line.remove_prefix(leadingRun(line));
    if (line.size() < 4 || line.substr(0, 3) != "MSA") continue;
    const std::string_view rest = line.substr(4);
    return rest.substr(0, rest.find(line[3]));
  }
  return {};
}

header readHeader(std::string_view message) {
  header h;
  while (!message.empty()) {
    const std::size_t eol = message.find_first_of("\r\n");
    std::string_view line = message.substr(0, eol);
    message.remove_prefix(eol == std::string_view::npos ? message.size() : eol + 1);
    line.remove_prefix(leadingRun(line));
    if (!mshAt(line)) continue;
    h.fs = line[3];
    line.remove_prefix(4);
    const std::size_t encEnd = line.find(h.fs);
    h.encoding = line.substr(0, encEnd);
    char* const seps[] = {&h.comp, &h.rep, &h.esc, &h.sub};
    for (std::size_t i = 0; i < 4 && i < h.encoding.size(); ++i) *seps[i] = h.encoding[i];
    line.remove_prefix(encEnd == std::string_view::npos ? line.size() : encEnd + 1);
    for (std::size_t n = 3; n < h.fields.size() && encEnd != std::string_view::npos; ++n) {
      const std::size_t at = line.find(h.fs);
      h.fields[n] = line.substr(0, at);
      if (at == std::string_view::npos) break;
      line.remove_prefix(at + 1);
    }
    return h;
  }
  return h;
}

std::string buildAck(const header& h, std::string_view code, std::string_view text, std::string_view controlId,
                     std::chrono::system_clock::time_point now) {
  const char fs = h.fs;
  std::string a = "MSH";
  a.push_back(fs);
  a.append(h.encoding);
  for (std::size_t n : {5, 6, 3, 4}) a.append(1, fs).append(h.fields[n]);
  a.append(1, fs).append(utcStamp(now)).append(1, fs);
  a.append(1, fs).append("ACK");
  if (const std::string_view trigger = component(h.fields[9], h.comp, 2); !trigger.empty())
    a.append(1, h.comp).append(trigger).append(1, h.comp).append("ACK");
  a.append(1, fs).append(escaped(controlId, h));
  a.append(1, fs).append(h.fields[11]).append(1, fs).append(h.fields[12]).append("\r");
  a.append("MSA").append(1, fs).append(code).append(1, fs).append(h.fields[10]);
  if (!text.empty()) a.append(1, fs).append(escaped(text, h));
  a.append("\r");
  return a;
}

}  // namespace nimbrel::relay
