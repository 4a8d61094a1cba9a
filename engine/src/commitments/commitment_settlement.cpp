/*
 * Settles answered commitment cards. add_commitment_kind_rules registers the handlers for two
 * kinds of card: an approved card runs an apply function, whose Outcome settle_answer turns into a
 * card status, and a rejected card runs a refuse function that leaves decline markers. A
 * settlement can stop halfway and be run again, so the create paths search the journal for what
 * this card already made. Where a note that did not read could change the decision, the card waits
 * instead. A failed write is passed up as a WriteError, apart from the Outcome.
 */
#include "commitments/commitment_settlement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "approvals/card_creates.hpp"
#include "calendar/meets.hpp"
#include "commitments/commitment_card_readers.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "commitments/decline_markers.hpp"
#include "commitments/proposals.hpp"
#include "courses/course_map.hpp"
#include "notes/note_writer.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;
using approvals::CardInput;
using Outcome = CommitmentCardOutcome;

namespace {

// The fields a change card may write into its commitment note.
constexpr std::array<std::string_view, 4> kChangeFields = {"meets", "where", "until", "source_uid"};

// The Unread text of the course map's file that could not be read, if any.
std::optional<std::string> course_map_unread(const courses::CourseMap& map) {
  if (!map.unread) return std::nullopt;
  return approvals::unread_file_text(map.unread->file, map.unread->reason);
}

// A missing key and a value of another type both give nullptr, so callers treat the two alike.
const YamlValue* mapping_value(const YamlValue& card, std::string_view key) {
  const YamlValue* value = get_field(card, key);
  return value != nullptr && value->is_mapping() ? value : nullptr;
}

std::string slash_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The one-line literal the change writes for `field`, or nothing when the value is not one the
// note can hold.
std::optional<std::string> change_literal(std::string_view field, const YamlValue& value) {
  if (field == "meets") {
    // One entry that does not parse drops the whole field, as does an empty list. Parsing serves
    // only as a check: the card's own value is what gets written.
    if (!value.is_sequence() || value.as_sequence().empty()) return std::nullopt;
    for (const YamlValue& entry : value.as_sequence()) {
      if (!calendar::parse_meets_entry(entry)) return std::nullopt;
    }
    return yaml_literal_text(value);
  }
  if (field == "until") {
    // Written back from the parsed date, so the note gets the ISO form however the card spelled
    // it.
    const auto date = parse_date_field(&value);
    if (!date) return std::nullopt;
    return format_iso_date(*date);
  }
  // Reached for `where` and `source_uid`, which must be plain text; lists and mappings are turned
  // down.
  const auto text = clean_text_field(&value);
  if (!text || value.is_sequence() || value.is_mapping()) return std::nullopt;
  return string_literal(*text);
}

// Checks the card first, then the note, and writes once at the end. A malformed card is refused,
// an unreadable note leaves the card for a later run, a stale card is superseded, and only a
// failed write comes back as a WriteError.
std::expected<Outcome, vault::WriteError> apply_change(const fs::path& vault, const YamlValue& card,
                                                       const std::string& target,
                                                       const vault::WriteCtx& ctx,
                                                       journal::Journal& journal) {
  const auto path = check_commitment_path(target);
  if (!path) {
    return Outcome::refused(
        fmt::format("target {} is not a note in commitments/", flatten_lines(target)));
  }
  const YamlValue* change = get_field(card, "change");
  if (change == nullptr || !change->is_mapping()) {
    return Outcome::refused("change is not a mapping");
  }
  // An empty change has to stop here: the all_of test further down is true for an empty list and
  // would report the card as applied.
  if (change->as_mapping().empty()) return Outcome::refused("change is empty");

  // All pairs are collected before anything is written, so one bad field refuses the whole card. A
  // change with a good `where` followed by `level` writes neither, since `level` is not an allowed
  // field.
  std::vector<notes::FieldPair> pairs;
  for (const auto& [key, value] : change->as_mapping()) {
    const std::string field = field_text(key).value_or("");
    if (std::find(kChangeFields.begin(), kChangeFields.end(), field) == kChangeFields.end()) {
      return Outcome::refused(fmt::format("{} is not a field a change may write", field));
    }
    auto literal = change_literal(field, value);
    if (!literal) return Outcome::refused(fmt::format("{}: not a value the note can hold", field));
    if (py_splitlines(*literal).size() != 1) {
      return Outcome::refused(fmt::format("{}: would span more than one line", field));
    }
    pairs.push_back(notes::FieldPair{field, std::move(*literal)});
  }

  // A change already in the note (an earlier run wrote it and stopped) is done.
  if (auto note = vault::load_note(vault / platform::path_from_utf8(*path))) {
    // Note and card values are brought to the same comparable form, and every field has to match;
    // if only `until` does, the change still has to be written. This test comes before the
    // freshness check, which could otherwise take the card's own earlier write for a newer edit
    // and supersede it.
    const bool already = std::all_of(pairs.begin(), pairs.end(), [&](const notes::FieldPair& pair) {
      return comparable_field_text(pair.field, get_field(note->frontmatter, pair.field)) ==
             comparable_field_text(pair.field, get_field(*change, pair.field));
    });
    if (already) return Outcome::applied();
  }
  // A note that failed to load above only skipped the test for an earlier write; here the reason
  // is found and the card waits.
  if (auto unreadable = check_target_readable(vault, *path)) {
    return Outcome::unreadable(std::move(*unreadable));
  }
  // Two layers: the outer error means freshness could not be determined, the inner optional holds
  // the reason the card is stale. That is why the message is reached by a double dereference.
  const auto stale = check_card_freshness(vault, *path, card);
  if (!stale) return Outcome::unreadable(stale.error());
  if (*stale) return Outcome::superseded(fmt::format("{}; not applied", **stale));
  // The note is written under the commitments actor, whatever actor the caller's context names.
  const vault::WriteCtx agent = vault::write_ctx_as_actor(ctx, std::string(kCommitmentsActor));
  if (auto set = notes::set_note_fields(vault, *path, pairs, agent, journal); !set) {
    return std::unexpected(set.error());
  }
  return Outcome::applied();
}

// Creates the card's commitment, unless an earlier settlement of this approval journaled it
// (matched as commitment_created_from_card matches it): then that create is made good instead.
// `matched_uid` is the source uid the journal is searched by (none: the planning window).
std::expected<Outcome, vault::WriteError> create_from_card(
    const fs::path& vault, const YamlValue& card, const YamlValue& mapping, std::string_view source,
    const std::optional<std::string>& matched_uid, const Date& run_date, const vault::WriteCtx& ctx,
    journal::Journal& journal) {
  // Fetched once, outside the matcher that tests journal records against it. The matcher holds
  // `here` and `matched_uid` by reference, so it must not be kept beyond this call.
  const std::string here = journal::device_name();
  auto created = create_card_commitment(
      vault, get_text_or_empty(card, "id"), mapping, source,
      [&](const journal::JournalRecord& r) {
        return is_card_commitment_create(r, matched_uid, here);
      },
      run_date, ctx, journal);
  if (!created) return std::unexpected(created.error());
  return Outcome::applied();
}

std::expected<Outcome, vault::WriteError> apply_window(const fs::path& vault, const YamlValue& card,
                                                       const CommitmentSet& loaded,
                                                       const Date& run_date,
                                                       const vault::WriteCtx& ctx,
                                                       journal::Journal& journal) {
  // An existing planning day is either this card's own work from an earlier run, which counts as
  // applied, or another one, which the card may not replace. The nullopt asks the journal for a
  // window create, as the call at the end does.
  if (loaded.planning_day) {
    const auto made = commitment_created_from_card(vault, card, std::nullopt, journal);
    if (!made) return Outcome::unreadable(made.error());
    if (*made) return Outcome::applied();
    return Outcome::refused(
        fmt::format("{} already sets the planning day", loaded.planning_day->path));
  }
  const YamlValue* mapping = mapping_value(card, "commitment");
  if (mapping == nullptr) return Outcome::refused("the card has no commitment");
  const auto draft = parse_commitment_draft(*mapping);
  if (!draft) return Outcome::refused(draft.error());
  // The target and the commitment are separate parts of the card and can disagree; without this
  // test, approving a window could create some other kind of commitment.
  if (draft->kind != "planning-day") {
    return Outcome::refused("a window card's commitment is not a planning day");
  }
  return create_from_card(vault, card, *mapping, "", std::nullopt, run_date, ctx, journal);
}

// The first commitment that matches by uid or by shape decides between applied and refused. A new
// note is created only when none matches.
std::expected<Outcome, vault::WriteError> apply_series(const fs::path& vault, const YamlValue& card,
                                                       const std::string& uid,
                                                       const CommitmentSet& loaded,
                                                       const Date& run_date,
                                                       const vault::WriteCtx& ctx,
                                                       journal::Journal& journal) {
  const YamlValue* mapping = mapping_value(card, "commitment");
  if (mapping == nullptr) return Outcome::refused("the card has no commitment");
  const auto draft = parse_commitment_draft(*mapping);
  if (!draft) return Outcome::refused(draft.error());
  // The counterpart of the test in apply_window: a planning day let through here would skip the
  // check for an existing one.
  if (draft->kind == "planning-day") {
    return Outcome::refused("a planning day needs a window: key");
  }
  const courses::CourseMap course_map = courses::load_course_map(vault);
  // Shapes are compared with the help of course aliases, so an unread course note could hide a
  // match and let a second note be created.
  if (auto unread = course_map_unread(course_map)) return Outcome::unreadable(std::move(*unread));
  const std::vector<CommitmentShape> shapes = card_commitment_shapes(card, course_map.aliases);
  for (const Commitment& commitment : loaded.commitments) {
    // An empty uid is kept from matching by uid, so such a card can match by shape only.
    const bool by_uid = !uid.empty() && commitment.source_uid == uid;
    if (!by_uid) {
      const CommitmentShape shape = commitment_shape(commitment, course_map);
      if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) continue;
    }
    // Only a uid match is looked up in the journal as a possible earlier create of this card. A
    // match by shape alone refuses the card at once.
    if (by_uid) {
      const auto made = commitment_created_from_card(vault, card, uid, journal);
      if (!made) return Outcome::unreadable(made.error());
      if (*made) return Outcome::applied();
    }
    return Outcome::refused(
        fmt::format("{} is already confirmed; nothing written", slash_path(commitment.path)));
  }
  return create_from_card(vault, card, *mapping, uid, uid, run_date, ctx, journal);
}

// Runs the answer of an approved card and turns its outcome into the card's status.
std::expected<void, vault::WriteError> settle_answer(
    const CardInput& card, const std::expected<Outcome, vault::WriteError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  // Messages can quote text from the card, so line breaks are flattened before they go into a
  // warning.
  const std::string message = flatten_lines(outcome->message);
  switch (outcome->kind) {
    case Outcome::Kind::Applied:
      return approvals::execute_card(card);
    case Outcome::Kind::Unreadable:
      approvals::leave_for_later_run(card, message);
      return {};
    case Outcome::Kind::AnswerAgain:
      // The card goes back to pending to be answered again. The warning is added only once that
      // status has been written.
      if (auto set = approvals::set_card_status(card, "pending"); !set) return set;
      approvals::add_card_warning(card, message);
      return {};
    case Outcome::Kind::Refused:
    case Outcome::Kind::Superseded: {
      const bool refused = outcome->kind == Outcome::Kind::Refused;
      // Status first, archive second, warning last. If archiving fails, the new status is already
      // written and the error goes up without the warning.
      if (auto set = approvals::set_card_status(card, refused ? "refused" : "superseded"); !set) {
        return set;
      }
      if (auto archived = approvals::archive_card(card); !archived) {
        return std::unexpected(archived.error());
      }
      approvals::add_card_warning(card, message);
      return {};
    }
  }
  return {};
}

// Writes the decline marker of `source` for a rejected card, unless an earlier settlement of this
// rejection journaled it: then that create is made good instead.
std::expected<void, vault::WriteError> decline_for_card(const fs::path& vault,
                                                        const YamlValue& card,
                                                        const std::string& source,
                                                        const vault::WriteCtx& ctx,
                                                        journal::Journal& journal) {
  // The journal is searched for the flattened uid, while the marker writers below get `source` as
  // it came.
  const std::string marked = flatten_lines(source);
  return approvals::create_once(
      vault, journal, get_text_or_empty(card, "id"), "rejected", "commitments",
      [&](const journal::JournalRecord& r) {
        // All three must match. The uid matters because one rejected card can write several
        // markers through decline_all; without it, the first marker's record would stand for the
        // others too.
        return r.text_is(journal::JournalRecord::Text::Actor, kCommitmentsActor) &&
               approvals::created_with(r, "status", "declined") &&
               approvals::created_with(r, "source_uid", marked);
      },
      [&](const journal::JournalRecord& create) -> std::optional<std::string> {
        // The text is built again with the id from the journal record, not a new one, so the
        // restored marker belongs to the create already recorded.
        auto text = decline_marker_text(
            source, create.text(journal::JournalRecord::Text::Id).value_or(std::string_view()));
        if (!text) return std::nullopt;
        return std::move(*text);
      },
      [&]() -> std::expected<void, vault::WriteError> {
        auto written = write_decline_marker_as_agent(vault, source, ctx, journal);
        if (!written) return std::unexpected(written.error());
        return {};
      });
}

// Stops at the first marker that fails. Those written before it stay, and when the rejection is
// settled again decline_for_card finds them in the journal, so only the missing ones are written
// anew.
std::expected<void, vault::WriteError> decline_all(const fs::path& vault, const YamlValue& card,
                                                   const std::set<std::string>& uids,
                                                   const vault::WriteCtx& ctx,
                                                   journal::Journal& journal) {
  const CommitmentSet loaded = load_commitments(vault);
  // A uid carried by a note that did not read would be declined: the rejection waits a run.
  if (!loaded.unread.empty())
    return std::unexpected(vault::WriteError::unread(loaded.unread.front()));
  std::set<std::string> carried;
  for (const Commitment& commitment : loaded.commitments) {
    if (commitment.source_uid) carried.insert(*commitment.source_uid);
  }
  // The planning day is held apart from the other commitments, so its uid has to be added
  // separately.
  if (loaded.planning_day && loaded.planning_day->source_uid) {
    carried.insert(*loaded.planning_day->source_uid);
  }
  for (const std::string& uid : uids) {
    if (carried.contains(uid)) continue;
    if (auto declined = decline_for_card(vault, card, uid, ctx, journal); !declined) {
      return declined;
    }
  }
  return {};
}

}  // namespace

// An existing class is dealt with before the answer is parsed. A card whose class was created by
// an earlier run is therefore settled as applied, even if its answer would not parse now.
std::expected<Outcome, vault::WriteError> apply_commitment_ask(const fs::path& vault,
                                                               const YamlValue& card,
                                                               const Date& run_date,
                                                               const vault::WriteCtx& ctx,
                                                               journal::Journal& journal) {
  const std::string course = read_card_course(card);
  if (course.empty()) return Outcome::refused("the card has no course");
  const std::string source = format_card_source(course);
  const CommitmentSet loaded = load_commitments(vault);
  // A class in a note that did not read would be asked for twice.
  if (!loaded.unread.empty()) return Outcome::unreadable(loaded.unread.front());
  const courses::CourseMap course_map = courses::load_course_map(vault);
  // A course note that did not read may be this course, or another name of it.
  if (auto unread = course_map_unread(course_map)) return Outcome::unreadable(std::move(*unread));
  if (course_has_class(loaded.commitments, course, course_map.aliases)) {
    // The class may be the one this card made in a run that stopped before the card was settled.
    // Otherwise the card is refused.
    const auto made = commitment_created_from_card(vault, card, source, journal);
    if (!made) return Outcome::unreadable(made.error());
    if (*made) return Outcome::applied();
    return Outcome::refused(
        fmt::format("{} already has a confirmed class; nothing written", course));
  }
  // A wrong answer can be corrected, so the card is sent back to pending through settle_answer
  // instead of being refused and archived.
  auto meets = calendar::parse_meets_field(card, "answer_meets");
  if (!meets) return Outcome::answer_again(fmt::format("{}; answer again", meets.error()));

  // The course key serves as the title when the course is not among the active ones.
  std::string title = course;
  std::optional<std::string> unread;
  const auto courses = list_active_courses(vault, &unread);
  // The class is named by the course's title: a course note that did not read may hold it.
  if (unread) return Outcome::unreadable(std::move(*unread));
  for (const auto& [slug, course_title] : courses) {
    if (slug == course) {
      title = course_title;
      break;
    }
  }
  // Kind and level are fixed; the answer supplies only the meeting times, rendered from their
  // parsed form and not copied from the card.
  JsonValue mapping = JsonValue::object();
  mapping["kind"] = "class";
  mapping["level"] = "hard";
  mapping["title"] = title;
  mapping["course"] = course;
  mapping["meets"] = calendar::render_meets_json(*meets);
  return create_from_card(vault, card, json_to_yaml_value(mapping), source, source, run_date, ctx,
                          journal);
}

// Chooses the path by the card's target. A note target is handled before the commitments are
// loaded, because apply_change reads that one note itself, so an unread note elsewhere does not
// hold it up.
std::expected<Outcome, vault::WriteError> apply_commitment_check(const fs::path& vault,
                                                                 const YamlValue& card,
                                                                 const Date& run_date,
                                                                 const vault::WriteCtx& ctx,
                                                                 journal::Journal& journal) {
  const CardTarget target = read_card_target(card);
  if (const auto* note = std::get_if<TargetNote>(&target)) {
    return apply_change(vault, card, note->path, ctx, journal);
  }
  const CommitmentSet loaded = load_commitments(vault);
  // The window or series may already be in a note that did not read: nothing is decided now.
  if (!loaded.unread.empty()) return Outcome::unreadable(loaded.unread.front());
  if (std::holds_alternative<TargetWindow>(target)) {
    return apply_window(vault, card, loaded, run_date, ctx, journal);
  }
  // With note and window handled, a series is what remains; std::get throws if the target holds
  // anything else.
  return apply_series(vault, card, std::get<TargetSeries>(target).source_uid, loaded, run_date, ctx,
                      journal);
}

std::expected<void, vault::WriteError> refuse_commitment_ask(const fs::path& vault,
                                                             const YamlValue& card,
                                                             const vault::WriteCtx& ctx,
                                                             journal::Journal& journal) {
  const std::string course = read_card_course(card);
  // Without a course there is nothing to decline, so the rejection succeeds and leaves no marker.
  if (course.empty()) return {};
  return decline_for_card(vault, card, format_card_source(course), ctx, journal);
}

// Collects the uids to decline and hands them to decline_all. A window gives one fixed uid, a
// series gives those that series_matching_commitment finds for its uid and shapes, and a change
// gives some only if it proposed a `source_uid`.
std::expected<void, vault::WriteError> refuse_commitment_check(const fs::path& vault,
                                                               const YamlValue& card,
                                                               const vault::WriteCtx& ctx,
                                                               journal::Journal& journal) {
  std::set<std::string> uids;
  const CardTarget target = read_card_target(card);
  if (std::holds_alternative<TargetWindow>(target)) {
    uids.insert("window");
  } else if (const auto* series = std::get_if<TargetSeries>(&target)) {
    if (!series->source_uid.empty()) {
      const courses::CourseMap course_map = courses::load_course_map(vault);
      if (auto unread = course_map_unread(course_map)) {
        // There is no Outcome on the refusal path, so an unread course note is reported as a
        // WriteError, before any marker is written.
        return std::unexpected(vault::WriteError::unread(std::move(*unread)));
      }
      std::vector<CommitmentShape> shapes = card_commitment_shapes(card, course_map.aliases);
      uids = series_matching_commitment(vault, series->source_uid, shapes, course_map);
    }
  } else if (const YamlValue* change = mapping_value(card, "change")) {
    // Rejecting a change to `until` or `where` alone declines nothing, because no series is named.
    if (auto uid = clean_text_field(get_field(*change, "source_uid")); uid && !uid->empty()) {
      const courses::CourseMap course_map = courses::load_course_map(vault);
      if (auto unread = course_map_unread(course_map)) {
        return std::unexpected(vault::WriteError::unread(std::move(*unread)));
      }
      std::vector<CommitmentShape> shapes;
      uids = series_matching_commitment(vault, *uid, shapes, course_map);
    }
  }
  if (uids.empty()) return {};
  return decline_all(vault, card, uids, ctx, journal);
}

// `ask` is captured by value because the handlers are stored in `rules` and run after the loop
// variable is gone. Approvals pass through settle_answer, which sets the card's status; refusals
// return their result directly.
void add_commitment_kind_rules(approvals::KindRules& rules) {
  for (const std::string_view kind : {kCommitmentAskKind, kCommitmentCheckKind}) {
    const bool ask = kind == kCommitmentAskKind;
    rules.approved.emplace(kind, [ask](const CardInput& card) {
      return settle_answer(card, ask ? apply_commitment_ask(card.vault, card.frontmatter,
                                                            card.today, card.ctx, card.journal)
                                     : apply_commitment_check(card.vault, card.frontmatter,
                                                              card.today, card.ctx, card.journal));
    });
    rules.refusal.emplace(kind, [ask](const CardInput& card) {
      return ask ? refuse_commitment_ask(card.vault, card.frontmatter, card.ctx, card.journal)
                 : refuse_commitment_check(card.vault, card.frontmatter, card.ctx, card.journal);
    });
  }
}

}  // namespace brisol::commitments
