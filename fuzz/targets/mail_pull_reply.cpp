// A /mail-pull reply -> the messages, judgment ids and mailboxes the mail pass acts on. Every
// kept message has a "mail:" uid of the service's id characters and a sender; every judgment id
// belongs to a kept message and has its own form; every mailbox address is a usable one-line id
// of at most 200 characters; no more messages than the reply listed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/judgment_calls.hpp"
#include "mail/mail_records.hpp"
#include "service_reply.hpp"
#include "text/json_value.hpp"
#include "text/utf8.hpp"

using namespace brisol;

namespace {

bool mail_uid_form(const std::string& uid) {
  if (!uid.starts_with("mail:") || uid.size() == 5) return false;
  for (std::size_t i = 5; i < uid.size(); ++i) {
    const char c = uid[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::CpuBound bound(size);
  auto reply = fuzz::read_fuzz_reply(data, size);
  if (!reply) return 0;
  auto pulled = mail::read_mail_pull_reply(*reply);
  bound.check("the mail pull reader");
  if (!pulled) return 0;
  const auto messages = reply->find("messages");
  fuzz::check(messages != reply->end() && messages->is_array(), "messages read without an array");
  fuzz::check(pulled->messages.size() + pulled->unreadable <= messages->size(),
              "more messages than the reply listed");
  for (const auto& message : pulled->messages) {
    fuzz::check(mail_uid_form(message.uid), "a malformed message uid", message.uid);
    fuzz::check(!message.sender_addr.empty() && is_valid_utf8(message.sender_addr),
                "an empty or ill-formed sender");
  }
  for (const auto& [uid, id] : pulled->judgment_ids) {
    bool known = false;
    for (const auto& message : pulled->messages) known = known || message.uid == uid;
    fuzz::check(known, "a judgment id for no kept message", uid);
    fuzz::check(cloud::is_judgment_id(id), "a malformed judgment id", id);
  }
  for (const auto& mailbox : pulled->mailboxes) {
    const auto& id = mailbox.address_id;
    fuzz::check(!id.empty() && is_valid_utf8(id), "an empty or ill-formed mailbox address");
    fuzz::check_one_line(id, "a mailbox address with a line break");
    fuzz::check(fuzz::no_controls(id), "a mailbox address with a control character", id);
    std::size_t chars = 0;
    for (char c : id) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    fuzz::check(chars <= 200, "a mailbox address beyond 200 characters");
  }
  return 0;
}
