// The message context's life cycle: set up for a run, opened for each message.
#include "scrub/walk/message.h"

#include <array>
#include <utility>

namespace nimbrel {
namespace {

// Each kind's transformer, a row per kind in the order of kindTable.
constexpr std::array<std::pair<kind, transformer>, kindCount> kTransformers{{
    {kind::name, &msg::xpn},
    {kind::id, &msg::identifier},
    {kind::order, &msg::orderNumber},
    {kind::address, &msg::addr},
    {kind::telecom, &msg::phone},
    {kind::ssn, &msg::ssn},
    {kind::date, &msg::date},
    {kind::provider, &msg::xcn},
    {kind::providerNdl, &msg::ndl},
    {kind::freeText, static_cast<transformer>(&msg::text)},
    {kind::otherId, &msg::otherId},
    {kind::drop, &msg::drop},
    {kind::birthDate, &msg::birthDate},
    {kind::attachment, &msg::attachment},
    {kind::organisation, &msg::xon},
    {kind::age, &msg::age},
    {kind::verbatim, &msg::verbatim},
}};

static_assert([] {
  for (std::size_t i = 0; i < kTransformers.size(); ++i)
    if (indexOf(kTransformers[i].first) != i) return false;
  return true;
}(), "a row per kind, in the order of the kinds");

}  // namespace

transformer transformerOf(kind k) { return kTransformers[indexOf(k)].second; }

msg::msg(const scrubber& run, std::string_view header) : settings(&run) { open(header); }
msg::msg(const scrubber& run) : settings(&run) {}
msg::msg() = default;

void msg::open(std::string_view header) {
  sep = readDelimiters(header);
  // Under rules that find names, earlier messages' records serve later ones.
  repl.nextMessage(settings != nullptr && settings->rules->textNames);
  memo.clear();
  matcherBuilt = false;
  shapesIndexed = false;
  messageYear = -1;
  patientDays = 0;
}

}  // namespace nimbrel
