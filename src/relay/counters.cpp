// The downstream's ACK codes as outcomes, the histogram's buckets and the
// --stats line from the list of metrics.
#include "relay/counters.h"

#include <algorithm>

namespace nimbrel::relay {
namespace {

constexpr bool wellFormed(const metric& m) {
  const bool oneValue = m.stats.empty() || (m.stats.find("{}") != std::string_view::npos &&
                                            m.stats.find("{}") == m.stats.rfind("{}"));
  const bool exposed = !m.f.name.empty() && !m.f.help.empty();
  return oneValue && (exposed || (m.f.name.empty() && m.f.help.empty() && !m.stats.empty()));
}
static_assert(std::ranges::all_of(kMetrics, wellFormed),
              "each row of NIMBREL_RELAY_METRICS has a name and a help, a --stats part with one {}, or both");

}  // namespace

outcome downstreamOutcome(std::string_view code) {
  if (code == "AA") return outcome::downstreamAA;
  if (code == "AE") return outcome::downstreamAE;
  if (code == "AR") return outcome::downstreamAR;
  return outcome::downstreamOther;
}

void histogram::observe(std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  // The first bound not below `s`, so bounds are inclusive: 0.03 s lands in bucket 5 (up to 0.05),
  // and anything over 30 s in the extra last bucket.
  const auto at = std::lower_bound(kBounds.begin(), kBounds.end(), s);
  buckets_[static_cast<std::size_t>(at - kBounds.begin())].fetch_add(1, std::memory_order_relaxed);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Clamped at zero, since a negative duration cast to unsigned would wrap to a huge sum.
  sumNanos_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)), std::memory_order_relaxed);
}

std::array<std::uint64_t, histogram::kBounds.size() + 1> histogram::cumulative() const {
  std::array<std::uint64_t, kBounds.size() + 1> out{};
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    sum += buckets_[i].load(std::memory_order_relaxed);
    out[i] = sum;
  }
  return out;
}

double histogram::sumSeconds() const { return static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9; }

std::string statsLine(const counters& c, bool downstream) {
  std::string line;
  for (const metric& m : kMetrics) {
    if (m.stats.empty() || !present(m.f.by, downstream)) continue;
    const std::size_t at = m.stats.find("{}");
    line.append(m.stats.substr(0, at)).append(std::to_string(valueOf(c, m))).append(m.stats.substr(at + 2));
  }
  return line;
}

}  // namespace nimbrel::relay
