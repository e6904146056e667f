#include "relay/exposition.h"

#include <algorithm>
#include <cstdio>

#include "programs/version.h"

namespace nimbrel::relay {
namespace {

// Writes families one after another: a HELP and a TYPE line, then its samples.
class writer {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  void family(const relay::family& f) { family(f.name, typeName(f.type), f.help); }

  // One sample; `labels` alternate name and value.
  void sample(std::string_view name, std::initializer_list<std::string_view> labels, std::uint64_t v) {
    // Integers are printed in full; the nine significant digits of the double overload would round
    // a large counter.
    start(name, labels);
    out_.append(std::to_string(v)).append("\n");
  }
  void sample(std::string_view name, std::initializer_list<std::string_view> labels, double v) {
    start(name, labels);
    char buf[32];
    // Nine significant digits: 12.3456789012 is written as 12.3456789. The longest such number
    // fits the buffer easily.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    out_.append(buf).append("\n");
  }

  // A family of one sample without labels.
  void single(const relay::family& f, std::uint64_t v) {
    family(f);
    sample(f.name, {}, v);
  }
  void counter(std::string_view name, std::string_view help, std::uint64_t v) {
    single({name, metricType::counter, relays::any, help}, v);
  }

  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

 private:
  void start(std::string_view name, std::initializer_list<std::string_view> labels) {
    out_.append(name);
    if (labels.size() > 0) {
      out_.push_back('{');
      // `value` flips with each item, telling names from values, so the list must have an even
      // length. {"le", "0.1"} becomes {le="0.1"}; the comma goes before each name but the first.
      bool value = false, first = true;
      for (std::string_view l : labels) {
        if (!value) {
          if (!first) out_.push_back(',');
          out_.append(l).append("=\"");
        } else {
          escape(l);
          out_.push_back('"');
        }
        value = !value;
        first = false;
      }
      out_.push_back('}');
    }
    out_.push_back(' ');
  }

  // Label values escape backslash, double quote and line feed.
  void escape(std::string_view v) {
    for (char c : v) {
      if (c == '\\' || c == '"') {
        out_.push_back('\\');
        out_.push_back(c);
      } else if (c == '\n') {
        out_.append("\\n");
      } else {
        out_.push_back(c);
      }
    }
  }

  std::string out_;
};

// Each counter is read on its own, so a scrape taken under load is not a snapshot: related totals
// may differ by messages in progress.
std::uint64_t load(const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); }

void writeExchange(writer& w, const histogram& h) {
  w.family(kExchange);
  const auto cum = h.cumulative();
  const std::string bucket = std::string(kExchange.name) + "_bucket";
  for (std::size_t i = 0; i < histogram::kBounds.size(); ++i) {
    char le[32];
    std::snprintf(le, sizeof le, "%g", histogram::kBounds[i]);
    w.sample(bucket, {"le", le}, cum[i]);
  }
  w.sample(bucket, {"le", "+Inf"}, cum.back());
  w.sample(std::string(kExchange.name) + "_sum", {}, h.sumSeconds());
  w.sample(std::string(kExchange.name) + "_count", {}, cum.back());
}

constexpr std::string_view kOther = "other";

}  // namespace

std::vector<std::string> listedSegments(std::string_view table) {
  std::vector<std::string> out{"MSH"};
  // Rows read "| PID | 5, 9 | person name | ... |"; the header and its rule have no segment id.
  while (!table.empty()) {
    const std::size_t eol = table.find('\n');
    const std::string_view row = table.substr(0, eol);
    table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
    if (!row.starts_with("| ")) continue;
    const std::string_view id = row.substr(2, row.find(' ', 2) - 2);
    if (id.size() == 3 && id != "Seg" && id != "---") out.emplace_back(id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string exposition(const counters& c, bool downstream, const nimbrel::report& r,
                       const std::vector<std::string>& listed) {
  writer w;
  w.family(kAnswered);
  for (std::size_t i = 0; i < std::size(kOutcomes); ++i)
    if (present(kOutcomes[i].by, downstream))
      w.sample(kAnswered.name, {"result", kOutcomes[i].result, "reason", kOutcomes[i].reason}, load(c.answered[i]));
  for (const metric& m : kMetrics)
    if (!m.f.name.empty() && present(m.f.by, downstream)) w.single(m.f, valueOf(c, m));
  if (present(kExchange.by, downstream)) writeExchange(w, c.exchange);
  w.family(kTlsFailures);
  for (std::size_t i = 0; i < std::size(kTlsFailureLabels); ++i)
    w.sample(kTlsFailures.name, {"reason", kTlsFailureLabels[i]}, load(c.tlsFailures[i]));
  w.family(kBuildInfo);
  w.sample(kBuildInfo.name, {"version", versionNumber()}, std::uint64_t{1});

  // The library's counts.
  const nimbrel::report::totals t = r.sum();
  w.counter("nimbrel_messages_total", "Messages de-identified.", t.messages);
  w.counter("nimbrel_text_values_replaced_total", "Recorded values replaced in free text.", t.textReplaced);
  w.counter("nimbrel_all_fields_replaced_total", "Recorded values replaced in unlisted fields (--all-fields).",
            t.allFieldsReplaced);
  w.family("nimbrel_segments_total", "counter", "Segments seen, by id; \"other\" for those whose fields no rule lists.");
  std::uint64_t others = 0;
  for (const nimbrel::report::segment& s : r.segments()) {
    if (s.id.empty()) continue;
    if (std::binary_search(listed.begin(), listed.end(), s.id)) {
      w.sample("nimbrel_segments_total", {"segment", s.id}, s.count);
    } else {
      others += s.count;
    }
  }
  w.sample("nimbrel_segments_total", {"segment", kOther}, others);
  const std::vector<nimbrel::report::field> fields = r.fields();
  w.family("nimbrel_field_seen_total", "counter",
           "Segments in which the field was not empty; field \"other\" and kind \"\" for all that no rule lists.");
  others = 0;
  for (const auto& f : fields) {
    if (f.kind.empty()) {
      others += f.seen;
    } else {
      w.sample("nimbrel_field_seen_total", {"field", f.name, "kind", f.kind}, f.seen);
    }
  }
  w.sample("nimbrel_field_seen_total", {"field", kOther, "kind", ""}, others);
  w.family("nimbrel_field_repetitions_total", "counter", "Repetitions of a listed field that its rule treated.");
  for (const auto& f : fields)
    if (!f.kind.empty() && f.kind != "free-text")
      w.sample("nimbrel_field_repetitions_total", {"field", f.name, "kind", f.kind}, f.repetitions);
  w.family("nimbrel_field_changed_total", "counter", "Repetitions of a listed field that came out different.");
  for (const auto& f : fields)
    if (!f.kind.empty() && f.kind != "free-text")
      w.sample("nimbrel_field_changed_total", {"field", f.name, "kind", f.kind}, f.changed);
  w.family("nimbrel_text_scanned_total", "counter", "Free-text fields searched for recorded values.");
  for (const auto& f : fields)
    if (f.kind == "free-text") w.sample("nimbrel_text_scanned_total", {"field", f.name}, f.scanned);
  w.family("nimbrel_text_replaced_total", "counter", "Recorded values replaced in a free-text field.");
  for (const auto& f : fields)
    if (f.kind == "free-text") w.sample("nimbrel_text_replaced_total", {"field", f.name}, f.replaced);
  return w.take();
}

}  // namespace nimbrel::relay
