// A /judge-event reply -> the verdict the event pass writes to the ledger: confidence 0 to 1,
// a why that the ledger's cleaning leaves one line of at most 140 characters without quotes or
// the field separator, a judgment id only in its own form.
#include <cstddef>
#include <cstdint>

#include "cloud/judgment_calls.hpp"
#include "judgment/event_judging.hpp"
#include "service_reply.hpp"
#include "text/utf8.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::CpuBound bound(size);
  auto reply = fuzz::read_fuzz_reply(data, size);
  if (!reply) return 0;
  cloud::CloudClient client;
  cloud::JudgmentClient judge(client);
  auto verdict = cloud::read_judgment_reply(judge, "/judge-event", *reply);
  if (!verdict) return 0;
  const auto judgment = judgment::read_event_judgment(*verdict, *reply);
  const std::string why = judgment::clean_event_why(judgment.why);
  bound.check("the event verdict reader");
  fuzz::check(judgment.confidence >= 0.0 && judgment.confidence <= 1.0, "confidence outside 0-1");
  fuzz::check(is_valid_utf8(judgment.verdict) && is_valid_utf8(why), "ill-formed verdict texts");
  fuzz::check_one_line(why, "a ledger why with a line break");
  fuzz::check(why.find('"') == std::string::npos && why.find(" \xC2\xB7 ") == std::string::npos,
              "a ledger why with a quote or the separator", why);
  std::size_t chars = 0;
  for (char c : why) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  fuzz::check(chars <= 140, "a why beyond 140 characters");
  if (judgment.judgment_id) {
    fuzz::check(cloud::is_judgment_id(*judgment.judgment_id), "judgment id form");
  }
  return 0;
}
