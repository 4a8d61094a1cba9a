// The texts every mail-made note carries about the claim behind it: the sender as shown, the
// mail's date, the one-line evidence line, and the cleaning of texts that come from a mail
// before they reach a note.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mail/mail_records.hpp"

namespace brisol::mail {

// The text without C0 control characters other than tab, line feed and carriage return, and
// without DEL: a forwarded mail may carry them and they have no place in a note.
std::string strip_mail_controls(std::string_view text);

// "{name} <{addr}>" with the name trimmed, or the address alone when the name is absent or blank.
std::string format_sender(const std::optional<std::string>& name, std::string_view addr);

// The message's date, else its ordering date, as the UTC calendar date "YYYY-MM-DD".
std::string mail_date_text(const MailMessage& message);

// "{mail date} · {sender}: {why} — \"{evidence}\"".
std::string mail_evidence_line(const MailMessage& message, const Claim& claim);

// The instant in UTC as "YYYY-MM-DDTHH:MM:SSZ", with fractional seconds (trailing zeros dropped)
// only when they are not zero.
std::string mail_instant_text(Instant instant);

}  // namespace brisol::mail
