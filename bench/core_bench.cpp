// Micro-benchmarks of the de-identifier's hot paths. Each reports bytes/s over the
// input it consumes and items/s over its natural unit (segments, values, messages).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "corpus.h"
#include "hl7/syntax.h"
#include "nimbrel/nimbrel.hpp"
#include "scrub/keyed/keyed.h"
#include "scrub/walk/message.h"
#include "scrub/text/matcher.h"
#include "scrub/text/patterns.h"

namespace nimbrel {
namespace {

using bench::cat;
using bench::corpus;
using bench::profile;

const scrubber& benchScrubber() {
  static const scrubber s{"bench", true, false};
  return s;
}

msg benchMsg() { return msg(benchScrubber(), "MSH|^~\\&|"); }

const deidentifier& benchDeidentifier() {
  static const deidentifier d({.salt = "bench", .providers = true, .keepAcc = false});
  return d;
}

const corpus& corpusOf(profile p) {
  static const corpus adt = bench::makeCorpus(profile::adt, 2 << 20);
  static const corpus oru = bench::makeCorpus(profile::oru, 2 << 20);
  static const corpus mixed = bench::makeCorpus(profile::mixed, 2 << 20);
  switch (p) {
    case profile::adt: return adt;
    case profile::oru: return oru;
    default: return mixed;
  }
}

const std::string& mixedBuffer() {
  static const std::string buf = [] {
    std::string b;
    for (const std::string& f : corpusOf(profile::mixed).files) b += f;
    return b;
  }();
  return buf;
}

// 64 distinct values of one field, so that no single value dominates; they recur,
// as a patient's values do in a feed.
using valueMaker = std::string (*)(const bench::person&);
std::vector<std::string> valuesOf(valueMaker make) {
  const std::vector<bench::person> pool = bench::makePool(64, 7);
  std::vector<std::string> out;
  for (const bench::person& p : pool) out.push_back(make(p));
  return out;
}

std::size_t totalSize(const std::vector<std::string>& v) {
  std::size_t n = 0;
  for (const std::string& s : v) n += s.size();
  return n;
}

// --- Segment cutting -------------------------------------------------------------

void BM_segmentCursor(benchmark::State& state) {
  const std::string& buf = mixedBuffer();
  std::size_t segs = 0;
  for (auto _ : state) {
    segmentCursor c(buf);
    for (std::string_view seg; c.next(seg);) {
      benchmark::DoNotOptimize(seg.data());
      ++segs;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(segs));
}
BENCHMARK(BM_segmentCursor);

// --- Keyed generator ---------------------------------------------------------------

std::string mrnOf(const bench::person& p) { return p.mrn; }

// Values that recur, as a patient's do across the segments of a feed.
void BM_seedFor(benchmark::State& state) {
  const std::vector<std::string> values = valuesOf(mrnOf);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(seedFor("bench", "id", values[i++ % values.size()]));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalSize(values) / values.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_seedFor);

// A value never seen before every time: the full digest.
void BM_seedForFresh(benchmark::State& state) {
  std::uint64_t n = 1000000;
  std::string v;
  for (auto _ : state) {
    v = std::to_string(n++);
    benchmark::DoNotOptimize(seedFor("bench", "id", v));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_seedForFresh);

// The ways into libcrypto for one seed's digest (salt, tag and a value of 7
// bytes): the choice of seedFor rests on these. The EVP forms allocate on every
// initialisation in OpenSSL 3.0, the one-shot SHA256() fetches the digest each time.
constexpr std::string_view kMaterial{"bench\0id\0" "4471203", 17};

void BM_sha256EvpReusedContext(benchmark::State& state) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, kMaterial.data(), kMaterial.size());
    EVP_DigestFinal_ex(ctx, d, &n);
    benchmark::DoNotOptimize(d[0]);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}
BENCHMARK(BM_sha256EvpReusedContext);

void BM_sha256OneShot(benchmark::State& state) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(kMaterial.data()), kMaterial.size(), d);
    benchmark::DoNotOptimize(d[0]);
  }
}
BENCHMARK(BM_sha256OneShot);

void BM_sha256LowLevel(benchmark::State& state) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, kMaterial.data(), kMaterial.size());
    SHA256_Final(d, &c);
    benchmark::DoNotOptimize(d[0]);
  }
}
BENCHMARK(BM_sha256LowLevel);

// A street line's worth: seed from the value, then three draws.
std::string streetOf(const bench::person& p) { return p.addr.substr(0, p.addr.find('^')); }

void BM_rngStreet(benchmark::State& state) {
  const std::vector<std::string> values = valuesOf(streetOf);
  const scrubber& s = benchScrubber();
  std::size_t i = 0;
  for (auto _ : state) {
    generator g = s.rng("street", values[i++ % values.size()]);
    benchmark::DoNotOptimize(g.draw(9800) + g.draw(20) + g.draw(8));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalSize(values) / values.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_rngStreet);

void BM_draw(benchmark::State& state) {
  generator g(seedFor("bench", "id", "4471203"));
  for (auto _ : state) benchmark::DoNotOptimize(g.draw(26));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_draw);

// --- Transformers --------------------------------------------------------------------

using transform = void (*)(msg&, std::string_view, std::string&);

void BM_transformer(benchmark::State& state, transform fn, valueMaker make) {
  const std::vector<std::string> values = valuesOf(make);
  msg m = benchMsg();
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    fn(m, values[i++ % values.size()], out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalSize(values) / values.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void doScramble(msg& m, std::string_view v, std::string& o) { m.scramble("id", v, o); }
void doId(msg& m, std::string_view v, std::string& o) { m.id("id", v, o); }
void doXpn(msg& m, std::string_view v, std::string& o) { m.xpn(v, o); }
void doXcn(msg& m, std::string_view v, std::string& o) { m.xcn(v, o); }
void doAddr(msg& m, std::string_view v, std::string& o) { m.addr(v, o); }
void doPhone(msg& m, std::string_view v, std::string& o) { m.phone(v, o); }
void doSsn(msg& m, std::string_view v, std::string& o) { m.ssn(v, o); }
void doDate(msg& m, std::string_view v, std::string& o) { m.date(v, o); }

std::string idOf(const bench::person& p) { return cat(p.mrn, "^^^GH^MR"); }
std::string xpnOf(const bench::person& p) { return cat(p.last, "^", p.first, "^", p.middle, "^^MS"); }
std::string xcnOf(const bench::person& p) { return cat(p.mrn.substr(3), "^", p.kinLast, "^", p.kinFirst, "^^^DR^MD"); }
std::string addrOf(const bench::person& p) { return p.addr; }
std::string phoneOf(const bench::person& p) {
  return p.email.empty() ? cat("(", p.area, ")", p.phone.substr(0, 3), "-", p.phone.substr(3), "^PRN^PH")
                         : cat("^NET^Internet^", p.email);
}
std::string ssnOf(const bench::person& p) { return p.ssn; }
std::string dateOf(const bench::person& p) { return p.mrn.back() < '5' ? p.dob : cat(p.dob, "083000-0500"); }

BENCHMARK_CAPTURE(BM_transformer, scramble, doScramble, mrnOf);
BENCHMARK_CAPTURE(BM_transformer, id, doId, idOf);
BENCHMARK_CAPTURE(BM_transformer, xpn, doXpn, xpnOf);
BENCHMARK_CAPTURE(BM_transformer, xcn, doXcn, xcnOf);
BENCHMARK_CAPTURE(BM_transformer, addr, doAddr, addrOf);
BENCHMARK_CAPTURE(BM_transformer, phone, doPhone, phoneOf);
BENCHMARK_CAPTURE(BM_transformer, ssn, doSsn, ssnOf);
BENCHMARK_CAPTURE(BM_transformer, date, doDate, dateOf);

// --- Free text -----------------------------------------------------------------------

// A message context whose memory holds `keys` names and identifiers, among them
// those of the patient that `text` below talks about, and a note of about 1 KB.
struct textCase {
  msg m = benchMsg();
  std::string text;
};

// One free-text scan of the case's note into `out`, as the second pass makes it.
void scanNote(textCase& c, std::string& out) {
  out.clear();
  c.m.text(c.text, out);
  benchmark::DoNotOptimize(out.data());
}

textCase makeTextCase(std::size_t keys) {
  const std::vector<bench::person> pool = bench::makePool(keys, 11);
  textCase c;
  std::size_t n = 0;
  // Names repeat across the pool, record numbers do not: every person adds a key.
  for (std::size_t i = 0; n < keys; ++i) {
    const bench::person& p = pool[i % pool.size()];
    const std::string vals[] = {p.last, p.first, p.mrn, p.ssn, p.kinLast, p.kinFirst};
    for (const std::string& v : vals) {
      if (n == keys) break;
      const std::size_t before = c.m.repl.size();
      std::string fake;
      c.m.scramble("bench", v, fake);
      c.m.note(v, fake, 3);
      n += c.m.repl.size() - before;
    }
  }
  bench::draws d(5);
  while (c.text.size() < 1000) {
    if (!c.text.empty()) c.text += ' ';
    c.text += bench::freeText(d, pool[0], 1);
  }
  return c;
}

void BM_text(benchmark::State& state) {
  textCase c = makeTextCase(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    scanNote(c, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["keys"] = static_cast<double>(c.m.repl.size());
}
BENCHMARK(BM_text)->Arg(10)->Arg(100)->Arg(1000);

// The first free-text field of a message also builds the pattern.
void BM_textFirstField(benchmark::State& state) {
  textCase c = makeTextCase(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    c.m.matcherBuilt = false;
    scanNote(c, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["keys"] = static_cast<double>(c.m.repl.size());
}
BENCHMARK(BM_textFirstField)->Arg(10)->Arg(100)->Arg(1000);

// Notes that mention nobody, in ASCII and in other scripts, against the memory
// of 10 keys: the scan that nearly every free-text field gets.
void BM_textProse(benchmark::State& state, bool ascii) {
  textCase c = makeTextCase(10);
  static constexpr std::string_view kOther[] = {
      "Patientin klagt \xC3\xBC" "ber Schwindel, \xC3\xBC" "belkeit und M\xC3\xBC" "digkeit.",
      "Pr\xC3\xA9l\xC3\xA8vement re\xC3\xA7u en bon \xC3\xA9tat, r\xC3\xA9sultats v\xC3\xA9rifi\xC3\xA9s.",
      "\xCE\x91\xCF\x80\xCE\xBF\xCF\x84\xCE\xB5\xCE\xBB\xCE\xAD\xCF\x83\xCE\xBC\xCE\xB1\xCF\x84\xCE\xB1 "
      "\xCE\xB5\xCE\xBB\xCE\xAD\xCE\xB3\xCF\x87\xCE\xB8\xCE\xB7\xCE\xBA\xCE\xB1\xCE\xBD.",
      "\xD0\x9F\xD0\xB0\xD1\x86\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82 \xD0\xB6\xD0\xB0\xD0\xBB\xD1\x83\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F "
      "\xD0\xBD\xD0\xB0 \xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBD\xD1\x83\xD1\x8E \xD0\xB1\xD0\xBE\xD0\xBB\xD1\x8C.",
  };
  c.text.clear();
  for (std::size_t i = 0; c.text.size() < 1000; ++i) {
    if (!c.text.empty()) c.text += ' ';
    c.text += ascii ? bench::kFiller[i % bench::kFiller.size()] : kOther[i % std::size(kOther)];
  }
  std::string out;
  for (auto _ : state) {
    scanNote(c, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK_CAPTURE(BM_textProse, ascii, true);
BENCHMARK_CAPTURE(BM_textProse, nonAscii, false);

// The free-text patterns of the profile: the quick test over prose that holds
// none (what nearly every note gets), and the scan over notes that hold some.
void BM_patternQuickTest(benchmark::State& state) {
  std::string t;
  for (std::size_t i = 0; t.size() < 1000; ++i) t.append(t.empty() ? "" : " ").append(bench::kFiller[i % bench::kFiller.size()]);
  for (auto _ : state) benchmark::DoNotOptimize(mayHoldPattern(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_patternQuickTest);

void BM_patternScan(benchmark::State& state) {
  static constexpr std::string_view kNotes[] = {
      "Seen 03/14/2024, call 937-555-1234 or mail jane.doe@example.org.",
      "Pt is a 92 year-old, lives at 1234 Maple Ave, Dayton, OH 45402; MRN 4471203.",
      "Follow up in 2 weeks; BP 120/80, HR 72, pH 7.35, version 2.5.1, section 4.2.1.",
  };
  std::string t;
  for (std::size_t i = 0; t.size() < 1000; ++i) t.append(t.empty() ? "" : " ").append(kNotes[i % std::size(kNotes)]);
  std::size_t hits = 0;
  for (auto _ : state) patternScanner::scan(t, [&](const patternHit&) { ++hits; });
  benchmark::DoNotOptimize(hits);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_patternScan);

// Hostile key sets: each message of `range(0)` MiB holds keys and one note whose
// every word start nearly matches them. Every iteration builds the matcher too,
// so the figure is that of one such message; bytes count the keys and the note.
enum class hostile { prefixes, inWord, nested };

// The letters the families are spelt with: the key's form, then the forms that
// the note cycles through, in mixed case.
struct alphabet {
  std::string x, y;
  std::vector<std::string> xs, ys;
};

const alphabet& asciiLetters() {
  static const alphabet a{"A", "B", {"a", "A"}, {"b", "B"}};
  return a;
}
// Latin E acute and Greek sigma, whose lower case has two forms.
const alphabet& nonAsciiLetters() {
  static const alphabet a{"\xC3\x89", "\xCE\xA3", {"\xC3\xA9", "\xC3\x89"},
                          {"\xCF\x83", "\xCE\xA3", "\xCF\x82"}};
  return a;
}

textCase makeHostile(hostile family, const alphabet& a, std::size_t size) {
  textCase c;
  std::vector<std::string> keys;
  std::size_t letters = 0;  // per word
  switch (family) {
    case hostile::prefixes: {
      // Keys P D P with one long run P of one-letter words: every word of the
      // note follows P for thousands of characters and then misses D.
      std::string run;
      for (std::size_t i = 0; i < size / 1024; ++i) run += a.x + " ";
      for (int d = 0; d < 16; ++d) keys.push_back(run + std::to_string(d) + " " + run + a.x);
      letters = 1;
      break;
    }
    case hostile::inWord: {
      // Keys that occur at every word start but end inside a word (XY XY X) or
      // that end at every word end but begin inside one (Y XY XY).
      const auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(size)) / 4);
      std::string tail = a.x, head = a.y;
      for (std::size_t j = 0; j < n; ++j) {
        keys.push_back(tail);
        keys.push_back(head);
        tail = a.x + a.y + " " + tail;
        head += " " + a.x + a.y;
      }
      letters = 2;
      break;
    }
    case hostile::nested: {
      // X, X X, X X X, ...: at every start all of them match.
      const auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(size)) / 4);
      std::string k = a.x;
      for (std::size_t j = 0; j < n; ++j, k += " " + a.x) keys.push_back(k);
      letters = 1;
      break;
    }
  }
  std::size_t keyBytes = 0;
  for (const std::string& k : keys) {
    c.m.repl.add(k, "Fake");
    keyBytes += k.size();
  }
  for (std::size_t i = 0; keyBytes + c.text.size() < size; ++i) {
    c.text += a.xs[i % a.xs.size()];
    if (letters == 2) c.text += a.ys[i % a.ys.size()];
    c.text += ' ';
  }
  return c;
}

void BM_textHostile(benchmark::State& state, hostile family, const alphabet& a) {
  textCase c = makeHostile(family, a, static_cast<std::size_t>(state.range(0)) << 20);
  std::size_t keyBytes = 0;
  for (const flatMap::entry& e : c.m.repl.map().entries()) keyBytes += c.m.repl.map().keyOf(e).size();
  std::string out;
  for (auto _ : state) {
    c.m.matcherBuilt = false;
    scanNote(c, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (c.text.size() + keyBytes)));
  state.counters["keys"] = static_cast<double>(c.m.repl.size());
}
BENCHMARK_CAPTURE(BM_textHostile, prefixes, hostile::prefixes, asciiLetters())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_textHostile, inWord, hostile::inWord, asciiLetters())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_textHostile, nested, hostile::nested, asciiLetters())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_textHostile, prefixesMixedCase, hostile::prefixes, nonAsciiLetters())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_textHostile, inWordMixedCase, hostile::inWord, nonAsciiLetters())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_textHostile, nestedMixedCase, hostile::nested, nonAsciiLetters())->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// --- Whole buffers -------------------------------------------------------------------

// One call per file, as a batch worker makes them.
void BM_process(benchmark::State& state, profile p, bool allFields = false) {
  const corpus& c = corpusOf(p);
  static const deidentifier withAllFields({.salt = "bench", .providers = true, .keepAcc = false, .allFields = true});
  const deidentifier& d = allFields ? withAllFields : benchDeidentifier();
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      output r = d.process(f);
      if (!r.ok()) {
        state.SkipWithError(r.text.c_str());
        return;
      }
      benchmark::DoNotOptimize(r.bytes.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.messages));
}
BENCHMARK_CAPTURE(BM_process, adt, profile::adt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_process, oru, profile::oru)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_process, mixed, profile::mixed)->Unit(benchmark::kMillisecond);
// -all-fields: the second pass over every unlisted field as well.
BENCHMARK_CAPTURE(BM_process, mixedAllFields, profile::mixed, true)->Unit(benchmark::kMillisecond);

// The cost of an option: the default and the option's pass over the mixed
// corpus, one after the other in each iteration, so that a shared machine's
// drift falls on both alike. `ratio` is the median of the iterations' ratios.
void costOver(benchmark::State& state, const deidentifier& other) {
  const corpus& c = corpusOf(profile::mixed);
  const auto pass = [&c](const deidentifier& d) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : c.files) benchmark::DoNotOptimize(d.process(f).bytes.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    const double plain = pass(benchDeidentifier());
    ratios.push_back(pass(other) / plain);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * c.bytes));
}

void BM_allFieldsCost(benchmark::State& state) {
  static const deidentifier withAllFields({.salt = "bench", .providers = true, .keepAcc = false, .allFields = true});
  costOver(state, withAllFields);
}
BENCHMARK(BM_allFieldsCost)->Unit(benchmark::kMillisecond)->MinTime(3);

// -profile safe-harbor: every field looked at for dates, free text for shapes.
void BM_profileCost(benchmark::State& state) {
  static const deidentifier withProfile({.salt = "bench", .providers = true, .profile = "safe-harbor"});
  costOver(state, withProfile);
}
BENCHMARK(BM_profileCost)->Unit(benchmark::kMillisecond)->MinTime(3);
void BM_profileScrambleCost(benchmark::State& state) {
  static const deidentifier withProfile({.salt = "bench", .providers = true, .profile = "safe-harbor", .rules = "[identifiers]\nmode = \"scramble\"\n"});
  costOver(state, withProfile);
}
BENCHMARK(BM_profileScrambleCost)->Unit(benchmark::kMillisecond)->MinTime(3);
// The cost of -report: the mixed corpus without a report and then with one (a
// report per pass, filled file by file as a worker of the command line fills
// its own), interleaved the same way. `ratio` is the median ratio.
void BM_reportCost(benchmark::State& state) {
  const corpus& c = corpusOf(profile::mixed);
  const deidentifier& d = benchDeidentifier();
  const auto pass = [&c, &d](report* r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : c.files) {
      const output o = r == nullptr ? d.process(f) : d.process(f, *r);
      benchmark::DoNotOptimize(o.bytes.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    report r;
    const double plain = pass(nullptr);
    ratios.push_back(pass(&r) / plain);
    benchmark::DoNotOptimize(r.sum().messages);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * c.bytes));
}
BENCHMARK(BM_reportCost)->Unit(benchmark::kMillisecond)->MinTime(3);

// One call over everything, as standard-input mode makes it.
void BM_processBuffer(benchmark::State& state) {
  const std::string& buf = mixedBuffer();
  const deidentifier& d = benchDeidentifier();
  for (auto _ : state) {
    output r = d.process(buf);
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpusOf(profile::mixed).messages));
}
BENCHMARK(BM_processBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbrel
