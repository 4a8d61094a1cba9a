/*
 * Builds the short texts that a note carries about a mail claim, each returned as a new string
 * with no state kept. The evidence line is put together from the date, the sender and two of the
 * claim's texts, and each text taken from the mail is cleaned of control characters before it is
 * joined in.
 */
#include "mail/mail_claim_texts.hpp"

#include <fmt/format.h>

#include <chrono>

#include "text/dates.hpp"
#include "text/text_forms.hpp"

namespace brisol::mail {

std::string strip_mail_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative; without the cast they
    // would compare below 0x20 and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    const bool control = (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
    if (!control) out.push_back(c);
  }
  return out;
}

std::string format_sender(const std::optional<std::string>& name, std::string_view addr) {
  const std::string clean_addr = strip_mail_controls(addr);
  if (!name) return clean_addr;
  // Controls go before the trim, so a name made only of blanks and control characters ends up
  // empty and gives the address alone.
  const std::string trimmed = trim_text(strip_mail_controls(*name));
  if (trimmed.empty()) return clean_addr;
  return fmt::format("{} <{}>", trimmed, clean_addr);
}

std::string mail_date_text(const MailMessage& message) {
  const Instant at = message.message_date.value_or(message.ordering_date);
  return format_iso_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(at)});
}

std::string mail_evidence_line(const MailMessage& message, const Claim& claim) {
  return fmt::format("{} · {}: {} — \"{}\"", mail_date_text(message),
                     format_sender(message.sender_name, message.sender_addr),
                     strip_mail_controls(claim.why), strip_mail_controls(claim.evidence));
}

std::string mail_instant_text(Instant instant) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative even for instants before
  // 1970.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{instant - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  if (const auto nanos = time.subseconds().count(); nanos != 0) {
    // Padding to nine digits keeps the place value: 50 ms is 50000000 ns, padded to "050000000"
    // and cut to "05". The loop ends because a non-zero count has a non-zero digit.
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "Z";
}

}  // namespace brisol::mail
