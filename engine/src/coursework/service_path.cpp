/*
 * Gathers the coursework material of each enabled site, posts it to the service in one request and
 * turns the reply into items, warnings and approval cards. ingest_coursework_via_service drives
 * it: site_source signs in and fetches per site, reply_items and reply_proposals read the answer,
 * and file_map_cards writes the cards. A site that fails costs only its own part, and a failed
 * service call ends the run with no items. Nothing from the reply is taken as it stands: rows and
 * proposals are checked member by member before they become items or note text. All steps share
 * one list of warnings, which is how problems reach the caller.
 */
#include "coursework/service_path.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <system_error>

#include "cloud/service_calls.hpp"
#include "cloud/service_error.hpp"
#include "courses/text_scalars.hpp"
#include "coursework/vhl_client.hpp"
#include "coursework/vhl_source.hpp"
#include "coursework/zybooks_client.hpp"
#include "coursework/zybooks_source.hpp"
#include "journal/journal.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_system.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::coursework {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCardActor = "agent:brisol.coursework";
constexpr std::string_view kRowUnreadable = "coursework: a reply row could not be read; skipped";

// The settings each source sends, when its block has them.
constexpr std::string_view kZybooksKeys[] = {"courses", "ignore", "categories", "effort",
                                             "importance"};
// Other keys of a block, such as credential_target or base_url, are in neither list and so are not
// sent.
constexpr std::string_view kVhlKeys[] = {"sections", "importance", "importance_reason"};

// Vendor and effort words from the service become frontmatter values: nothing but a short token.
const RE2& token_pattern() {
  // The empty string matches too, because read_service_row turns an absent optional member into ""
  // before this check. Built once, on first use.
  static const RE2 re(R"re(^[A-Za-z0-9_.-]{0,64}$)re");
  return re;
}

// Names Windows keeps for devices: a note file so named cannot be opened there.
const RE2& device_name_pattern() {
  // Used with a full match, so com1 is refused while com10 and console pass.
  static const RE2 re(R"re(con|prn|aux|nul|com[1-9]|lpt[1-9])re");
  return re;
}

// The pointer leads into the object and lives no longer than it does. A member that is present but
// null gives a pointer to a null value, not nullptr, so callers still have to check the type.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// No conversion takes place: a number or a null under the key counts as absent.
std::optional<std::string> text_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only whole numbers that fit a signed 64-bit value are returned; 3.0 is stored as a
// floating-point number and gives nothing.
std::optional<std::int64_t> int_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // is_number_integer is also true for unsigned values, so those are left to the next branch,
  // where the range is checked before the cast. 9223372036854775808, one above the limit, gives
  // nothing instead of turning negative.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return std::nullopt;
}

// Keys the block lacks are left out rather than sent as null, so the service can tell an unset
// setting from an empty one.
JsonValue settings_json(const YamlValue& block, std::span<const std::string_view> keys) {
  YamlMapping picked;
  for (std::string_view key : keys) {
    if (const YamlValue* value = get_field(block, key)) {
      picked.emplace_back(YamlValue::string(std::string(key)), *value);
    }
  }
  return yaml_to_json_py_keys(YamlValue::mapping(std::move(picked)));
}

// The words "nothing changed" hold for this source because site_source gives back neither a source
// nor completion reports once a fetch has failed.
std::string fetch_warning(std::string_view source, const CourseworkFetchError& error) {
  return fmt::format("{}: {} ({}); nothing changed", source,
                     error.kind == CourseworkFetchError::Kind::kSessionInvalid ? "session invalid"
                                                                               : "fetch failed",
                     error.message);
}

// The key is never empty, as reply_proposals drops such entries. Source and label may be empty,
// and suggested_course is either absent or has text.
struct Proposal {
  std::string key, source, label;
  std::optional<std::string> suggested_course;
};

// (source, map_key) of every unexpired coursework-map card in approvals/ and archive/.
std::vector<std::pair<std::string, std::string>> live_card_keys(const fs::path& vault,
                                                                const std::string& today) {
  std::vector<std::pair<std::string, std::string>> out;
  // The archive counts as well, so a card that has already been dealt with keeps its key from
  // being proposed again until it expires.
  for (std::string_view folder : {"approvals", "archive"}) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      const auto note = vault::load_note(path);
      if (!note) continue;
      const YamlValue& fm = note->frontmatter;
      const YamlValue* kind = get_field(fm, "kind");
      if (kind == nullptr || !kind->is_string() || kind->as_string() != "coursework-map") continue;
      const auto expires = get_field_text(fm, "expires");
      // ISO dates sort as text in date order, so a plain string comparison is enough. A card that
      // expires on 2025-03-31 is still live on that day and no longer on 2025-04-01. A card
      // without an expiry date holds nothing back.
      if (!expires || *expires < today) continue;
      const auto key = get_field_text(fm, "map_key");
      if (!key || key->empty()) continue;
      // file_map_cards compares the source together with the key, so the same key under zybooks
      // and vhl makes two separate cards.
      out.emplace_back(get_field_text(fm, "source").value_or(""), *key);
    }
  }
  return out;
}

}  // namespace

std::optional<CourseworkItem> read_service_row(const JsonValue& row) {
  if (!row.is_object()) return std::nullopt;
  const auto due = text_member(row, "due");
  const auto uid = text_member(row, "uid");
  const auto slug = text_member(row, "slug");
  const auto title = text_member(row, "title");
  const JsonValue* effort = member(row, "effort_hours");
  const auto importance = int_member(row, "importance");
  // These six members have no usable default, so a row lacking one is dropped whole. The effort
  // may be a whole or a fractional number, but the importance must be a whole one.
  if (!due || !uid || !slug || !title || effort == nullptr || !effort->is_number() || !importance) {
    return std::nullopt;
  }
  // Text that does not read as a date and time drops the row as well, so every item returned has a
  // real due time.
  const auto due_at = read_date_time_minutes(*due);
  if (!due_at) return std::nullopt;
  CourseworkItem item;
  item.uid = *uid;
  // A slug names a file in tasks/: it is made a slug again and a device name is refused.
  item.slug = vault::slugify(*slug);
  item.title = *title;
  item.course = text_member(row, "course");
  item.due = *due_at;
  item.effort_hours = effort->get<double>();
  item.effort_confidence = text_member(row, "effort_confidence").value_or("");
  item.effort_source = text_member(row, "effort_source").value_or("");
  item.importance = *importance;
  item.importance_reason = text_member(row, "importance_reason").value_or("");
  // From here on a missing member gets a default, and so does one of the wrong type: a progress of
  // "50" sent as text becomes 0.
  item.progress = int_member(row, "progress").value_or(0);
  item.created_by = text_member(row, "created_by").value_or("");
  item.body = text_member(row, "body").value_or("");
  // Looks at the slug after slugify, not at the row's own text, since the result is what names the
  // file.
  if (RE2::FullMatch(item.slug, device_name_pattern())) return std::nullopt;
  for (const std::string* token :
       {&item.created_by, &item.effort_confidence, &item.effort_source}) {
    if (!RE2::FullMatch(*token, token_pattern())) return std::nullopt;
  }
  // check_frontmatter_value gives a reason when a text is unfit for the frontmatter. The reason is
  // not passed on; the caller adds one general warning for the dropped row.
  for (const std::string* text : {&item.uid, &item.slug, &item.title, &item.importance_reason,
                                  &item.created_by, &item.effort_confidence, &item.effort_source}) {
    if (check_frontmatter_value(*text)) return std::nullopt;
  }
  // A row without a course is accepted; only a course that is present gets checked.
  if (item.course && check_frontmatter_value(*item.course)) return std::nullopt;
  return item;
}

std::string coursework_map_card_text(std::string_view source, std::string_view key,
                                     std::string_view label,
                                     const std::optional<std::string>& suggested_course,
                                     const Date& run_date) {
  const std::string today = format_iso_date(run_date);
  // The sum is done on a day count, which carries over month ends: a run on 2025-03-01 gives
  // 2025-03-31. live_card_keys reads this date back, so a key is held for 30 days.
  const std::string expires =
      format_iso_date(std::chrono::sys_days(run_date) + std::chrono::days(30));
  std::string text;
  const auto line = [&](std::string_view l) {
    text += l;
    text += '\n';
  };
  line("---");
  line("type: approval");
  line("kind: coursework-map");
  // The label comes from the reply, so it is rendered as a YAML scalar; a colon or quote in it
  // must not change the structure of the frontmatter.
  line("title: " + courses::render_text_scalar(fmt::format("Map {} to a course", label)));
  // Cards start as pending, and only an approved one is ever applied to the configuration.
  line("status: pending");
  line("proposed_at: " + today);
  line("first_proposed_at: " + today);
  line("expires: " + expires);
  line("snooze_until: null");
  line("created_by: coursework");
  // live_card_keys reads source and map_key back to recognise the card. Renaming either here
  // without changing it there would let the same proposal through again.
  line("source: " + courses::render_text_scalar(source));
  line("map_key: " + courses::render_text_scalar(key));
  // Without a suggestion an empty quoted string is written, because a bare course: would read as
  // null in YAML. Applying the card with the course still blank sends it back to pending.
  line("course: " + (suggested_course ? courses::render_text_scalar(*suggested_course) : "\"\""));
  line("---");
  line("");
  line(
      fmt::format("{} returned work, and nothing in your setup says which course it belongs to "
                  "\u2014 so none of it reached your list.",
                  label));
  line("");
  line(
      "Approve to map it. **Edit `course:` above first if the guess is wrong**, or if it is "
      "blank: it is the course slug the items will be filed under, the same one your course "
      "note uses.");
  return text;
}

namespace {

// The zyBooks part of a source: every book of the student with its assignments' payload, signed
// in with the stored credential; the error of the first call that failed.
std::expected<JsonValue, CourseworkFetchError> fetch_zybooks_books(
    const ZybooksSite& site, const platform::StoredCredential& credential) {
  // The first error ends the whole fetch, even when earlier books came through, so the service
  // never gets a partial list that looks complete.
  auto session = zybooks_sign_in(site, credential.user_name, credential.secret.view());
  if (!session) return std::unexpected(std::move(session.error()));
  // Only a view into the session, which therefore has to stay alive until the last book has been
  // fetched.
  const std::string_view token = session->auth_token.view();
  auto codes = list_zybook_codes(site, token, session->user_id);
  if (!codes) return std::unexpected(std::move(codes.error()));
  JsonValue books = JsonValue::array();
  // A student without books gives an empty array, which is a success: the source is still sent
  // with its settings.
  for (const std::string& code : *codes) {
    auto payload = fetch_zybook_assignments(site, token, code);
    if (!payload) return std::unexpected(std::move(payload.error()));
    books.push_back(JsonValue{{"code", code}, {"payload", std::move(*payload)}});
  }
  return books;
}

// The source of one enabled site (`name`: "zybooks" or "vhl") with what its pages say is done
// added to `reports`; nothing, with a warning, when a call failed.
std::optional<JsonValue> site_source(std::string_view name, const YamlValue& block,
                                     const SourceContext& context,
                                     std::vector<CompletionReport>& reports,
                                     std::vector<std::string>& warnings) {
  // The credential is read before any network call, so a missing one costs the site nothing but
  // this warning.
  auto credential = read_site_credential(context, config_text_or(block, "credential_target", ""));
  if (!credential) {
    warnings.push_back(
        fmt::format("{}: fetch failed ({}); nothing changed", name, credential.error().message));
    return std::nullopt;
  }
  JsonValue source = JsonValue::object();
  source["name"] = std::string(name);
  // Any name other than zybooks takes the VHL branch, so a third site would need a branch of its
  // own here.
  if (name == "zybooks") {
    source["config"] = settings_json(block, kZybooksKeys);
    auto books = fetch_zybooks_books(context.options.zybooks, *credential);
    if (!books) {
      warnings.push_back(fetch_warning(name, books.error()));
      return std::nullopt;
    }
    // Runs only after every book has been fetched, so a failure halfway leaves no reports behind.
    // It must also come before the move below, which empties books.
    for (const JsonValue& book : *books) {
      for (CompletionReport& r : zybooks_progress(book["payload"])) reports.push_back(std::move(r));
    }
    source["books"] = std::move(*books);
  } else {
    source["config"] = settings_json(block, kVhlKeys);
    auto page = vhl_sign_in(credential->user_name, credential->secret.view(),
                            config_text_or(block, "base_url", kVhlBaseUrl));
    if (!page) {
      warnings.push_back(fetch_warning(name, page.error()));
      return std::nullopt;
    }
    // The page is read for progress first, because the next line moves its text into the source.
    for (CompletionReport& r : vhl_progress(*page)) reports.push_back(std::move(r));
    source["html"] = std::move(*page);
  }
  return source;
}

// The reply's warnings (added to `warnings`) and its assignments as items.
std::vector<CourseworkItem> reply_items(const JsonValue& reply,
                                        std::vector<std::string>& warnings) {
  if (const JsonValue* list = member(reply, "warnings"); list != nullptr && list->is_array()) {
    for (const JsonValue& w : *list) {
      // Service text is squeezed and cut to 200 characters, so one long message cannot flood the
      // list. Entries that are not strings are dropped silently.
      if (w.is_string()) warnings.push_back(collapse_and_truncate(w.get<std::string>(), 200));
    }
  }
  std::vector<CourseworkItem> items;
  // A reply without an assignments array gives no items and no warning of its own.
  if (const JsonValue* rows = member(reply, "assignments"); rows != nullptr && rows->is_array()) {
    for (const JsonValue& row : *rows) {
      auto item = read_service_row(row);
      // A bad row costs only itself; the rows after it are still read.
      if (!item) {
        warnings.emplace_back(kRowUnreadable);
        continue;
      }
      items.push_back(std::move(*item));
    }
  }
  return items;
}

// The reply's proposals of a course for the sources nothing maps.
std::vector<Proposal> reply_proposals(const JsonValue& reply) {
  std::vector<Proposal> proposals;
  if (const JsonValue* list = member(reply, "proposals"); list != nullptr && list->is_array()) {
    for (const JsonValue& p : *list) {
      auto key = text_member(p, "key");
      // Without a key there is nothing to match against live cards or to write as map_key, so the
      // entry is passed over.
      if (!key || key->empty()) continue;
      Proposal proposal{*key, text_member(p, "source").value_or(""),
                        text_member(p, "label").value_or(""), text_member(p, "suggested_course")};
      // Empty and absent suggestions are made the same here, so later code has one case to test.
      if (proposal.suggested_course && proposal.suggested_course->empty()) {
        proposal.suggested_course.reset();
      }
      proposals.push_back(std::move(proposal));
    }
  }
  return proposals;
}

// A coursework-map card in approvals/ for each proposal no live card holds yet; each outcome is
// a warning.
void file_map_cards(const fs::path& vault, const std::vector<Proposal>& proposals,
                    std::vector<std::string>& warnings, const vault::WriteCtx& ctx,
                    const Date& run_date, bool dry_run) {
  const std::string today = format_iso_date(run_date);
  // Taken once before the loop, so it does not hold cards filed during this run. A key repeated
  // within one reply gets past it and meets the file that the first one created.
  const auto live = live_card_keys(vault, today);
  // Opened at the first card that is really written; a run that files none, dry runs included,
  // never opens it.
  std::optional<journal::Journal> journal;
  const vault::WriteCtx card_ctx = vault::write_ctx_as_actor(ctx, std::string(kCardActor));
  for (const Proposal& p : proposals) {
    if (std::find(live.begin(), live.end(), std::pair{p.source, p.key}) != live.end()) continue;
    // A card can only map the sources the coursework command knows.
    if (p.source != "zybooks" && p.source != "vhl") {
      warnings.push_back(fmt::format("{}: proposal not written (unknown source)", p.source));
      continue;
    }
    // Stands before the folder is made and the journal opened, so a dry run touches neither. Live
    // cards and unknown sources have already been sorted out above, as in a real run.
    if (dry_run) {
      warnings.push_back(fmt::format("{}: dry run \u2014 would file a card for {} ({})", p.source,
                                     p.label, p.key));
      continue;
    }
    // Holds the first reason found among key, label and suggestion; later texts are not checked
    // once one is set, and the warning names that reason.
    std::optional<std::string> unsafe;
    for (const std::string* text : {&p.key, &p.label}) {
      if (!unsafe) unsafe = check_frontmatter_value(*text);
    }
    if (!unsafe && p.suggested_course) unsafe = check_frontmatter_value(*p.suggested_course);
    if (unsafe) {
      warnings.push_back(fmt::format("{}: proposal not written ({})", p.source, *unsafe));
      continue;
    }
    // A failure here skips this proposal only, and the next one tries again.
    std::error_code ec = platform::make_folders(vault / "approvals");
    if (ec) {
      warnings.push_back(fmt::format("{}: proposal not written ({})", p.source, ec.message()));
      continue;
    }
    if (!journal) journal.emplace(journal::journal_open(vault));
    // The source is part of the name, so equal keys of the two sites do not collide. Within one
    // site two different keys can still share a slug.
    const std::string file_name = fmt::format("map-{}-{}.md", p.source, vault::slugify(p.key));
    auto created = notes::create_note(
        vault, "approvals/" + file_name,
        coursework_map_card_text(p.source, p.key, p.label, p.suggested_course, run_date), card_ctx,
        *journal);
    // An existing file is reported and not overwritten. Besides a slug collision this can be an
    // expired card still lying in approvals/: it no longer counts as live, but its file name is
    // taken.
    if (created) {
      warnings.push_back(fmt::format("{}: not mapped; proposed ({})", p.source, file_name));
    } else if (created.error().kind == vault::WriteErrorKind::Exists) {
      warnings.push_back(fmt::format(
          "{}: proposal not written (a card already exists at this key's filename; {} may "
          "collide with another key after slugifying)",
          p.source, p.key));
    } else {
      warnings.push_back(
          fmt::format("{}: proposal not written ({})", p.source, created.error().text()));
    }
  }
}

}  // namespace

std::vector<CourseworkItem> ingest_coursework_via_service(
    const fs::path& vault, const YamlValue& config, std::vector<std::string>& warnings,
    const vault::WriteCtx& ctx, const Date& run_date, bool dry_run,
    const cloud::CloudClient& client, const SourceContext& context, std::string_view zone_name) {
  const YamlValue* coursework_value = get_field(config, "coursework");
  // A missing or malformed coursework block is treated as an empty one, so no site is found below
  // and the function returns without calling the service.
  const YamlValue coursework = coursework_value != nullptr && coursework_value->is_mapping()
                                   ? *coursework_value
                                   : YamlValue::mapping();

  JsonValue sources = JsonValue::array();
  std::vector<CompletionReport> reports;
  for (std::string_view name : {"zybooks", "vhl"}) {
    const YamlValue* block = get_field(coursework, name);
    if (block == nullptr || !block->is_mapping()) continue;
    const YamlValue* enabled = get_field(*block, "enabled");
    // The value is judged by Python's rules of truth, so a non-zero number also enables the site.
    // A block without the key is off.
    if (enabled == nullptr || !py_truthy(*enabled)) continue;
    if (auto source = site_source(name, *block, context, reports, warnings)) {
      sources.push_back(std::move(*source));
    }
  }
  // Reached with no sources when no site is enabled or each one failed; the warnings already say
  // why, and no request is made.
  if (sources.empty()) return {};
  // Done before the request so that what the sites show as finished still reaches the caller when
  // the service cannot be reached.
  for (CompletionReport& r : reports) context.reports.push_back(std::move(r));

  JsonValue body = JsonValue::object();
  body["sources"] = std::move(sources);
  body["timezone"] = std::string(zone_name);
  auto reply = cloud::post_to_service(client, "/ingest-coursework", body);
  if (!reply) {
    warnings.push_back(fmt::format("coursework: the service is unavailable ({}); nothing changed",
                                   cloud::fmt_service_error(reply.error())));
    return {};
  }
  std::vector<CourseworkItem> items = reply_items(*reply, warnings);
  const std::vector<Proposal> proposals = reply_proposals(*reply);
  // Without proposals the scan of approvals/ and archive/ is skipped.
  if (proposals.empty()) return items;
  // Filing cards reports only through warnings, so trouble with a card does not cost the caller
  // the items already read.
  file_map_cards(vault, proposals, warnings, ctx, run_date, dry_run);
  return items;
}

}  // namespace brisol::coursework
