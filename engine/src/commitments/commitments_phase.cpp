/*
 * Runs one pass that brings a vault's commitment approval cards in line with its notes and its
 * calendar series. run_commitments_phase loads the commitments, withdraws open check cards that no
 * longer fit, compares series with commitments to get change proposals and drafts, withdraws
 * answered course questions, and only then files new cards. Filing comes last because the
 * asked-before scans must see the withdrawals: a withdrawn card no longer counts as asked, so its
 * question may come up again. The outcome is shared by reference, and the helpers add their counts
 * and problem lines to it. Each kind of card has its own daily limit, and both kinds draw on one
 * approval budget.
 */
#include "commitments/commitments_phase.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "approvals/card_notes.hpp"
#include "approvals/card_phase.hpp"
#include "commitments/commitment_card_readers.hpp"
#include "commitments/commitment_cards.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/week_template.hpp"
#include "journal/journal_reader.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_system.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"
#include "vault/folder_listing.hpp"
#include "vault/note.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

// Cards of the same kind already proposed today are taken off first, and the shared budget then
// caps the rest. With 3 check cards proposed today and 1 approval left in the budget, min(5 - 3,
// 1) allows one more.
constexpr std::int64_t kCheckCardsPerDay = 5;
constexpr std::int64_t kAskCardsPerDay = 2;

// These two statuses reopen a question: the scans skip such cards, while a card with any other
// status keeps its question from being asked again.
bool is_withdrawn(std::string_view status) { return status == "superseded" || status == "expired"; }

// Only these cards may be withdrawn; a card with any other status is left as it is.
bool is_open(std::string_view status) { return status == "pending" || status == "snoozed"; }

// A mapping's text after a round trip through JSON, so that equal mappings compare equal.
std::string normal_form(const YamlValue& value) {
  // The text is half of the key in AskedChecks::changes, so a change read back from a card and one
  // just built must come out the same.
  return yaml_literal_text(json_to_yaml_value(yaml_to_json_value(value)));
}

// A missing date becomes an explicit null, so a card can show that a commitment had no end before,
// as in "until: null".
YamlValue date_value(const std::optional<Date>& date) {
  return date ? YamlValue::string(format_iso_date(*date)) : YamlValue::null();
}

YamlValue meets_value(const std::vector<calendar::MeetsEntry>& meets) {
  return json_to_yaml_value(calendar::render_meets_json(meets));
}

// Appends without looking for the key, so a caller must put each key at most once per mapping.
void put(YamlValue& mapping, std::string_view key, YamlValue value) {
  mapping.as_mapping().emplace_back(YamlValue::string(std::string(key)), std::move(value));
}

// The pending and snoozed cards of `kind` in approvals/, for withdrawal.
struct OpenCard {
  // The frontmatter is borrowed from the card's note and is valid only while withdraw_cards is on
  // that card.
  std::string file_name;
  const YamlValue* frontmatter = nullptr;
  bool pending = false;
};

// Holds references only, so the vault path, context, journal and outcome must outlive it. One
// object serves both rounds of withdrawal, which lets the pending count add up across them.
class Withdrawals {
 public:
  Withdrawals(const fs::path& vault, const vault::WriteCtx& ctx, journal::Journal& journal,
              CommitmentsPhaseOutcome& out)
      : vault_(vault), ctx_(ctx), journal_(journal), out_(out) {}

  void withdraw(const OpenCard& card) {
    const std::string rel = "approvals/" + card.file_name;
    const std::pair<std::string_view, std::string_view> status[] = {{"status", "superseded"}};
    // The status is written before the delete, and a failed write stops the delete. If only the
    // delete fails, the card is reported as failed and not counted, though its status has already
    // changed.
    const bool done = notes::set_note_fields_cloned(vault_, rel, status, ctx_, journal_) &&
                      notes::delete_note(vault_, rel, ctx_, journal_);
    if (!done) {
      out_.lines.push_back(fmt::format("transition failed: {}", card.file_name));
      return;
    }
    // A count above zero is what makes run_commitments_phase work out oldest_pending_days again.
    if (card.pending) ++out_.pending_superseded;
  }

 private:
  const fs::path& vault_;
  const vault::WriteCtx& ctx_;
  journal::Journal& journal_;
  CommitmentsPhaseOutcome& out_;
};

// Calls `superseded` with the frontmatter of each open card of the kind and withdraws the card
// when it returns true. Cards that are not open never reach the predicate.
template <class Rule>
void withdraw_cards(const fs::path& vault, std::string_view kind, Withdrawals& withdrawals,
                    const Rule& superseded) {
  if (!vault::folder_to_list(vault / "approvals")) return;
  for (const approvals::CardNote& card : approvals::list_cards_of_kind(vault, "approvals", kind)) {
    const YamlValue& fm = card.note->frontmatter;
    const std::string status = get_text_or_empty(fm, "status");
    if (!is_open(status)) continue;
    const OpenCard open{card.file_name, &fm, status == "pending"};
    if (superseded(fm)) withdrawals.withdraw(open);
  }
}

// Returns true when the card's question has been settled or its series is gone. The tests run from
// the series itself to the commitments, then the declines, and last the shapes, and the first hit
// decides.
bool series_card_stale(const YamlValue& card, const CommitmentsPhaseInput& input,
                       const CommitmentSet& loaded, const courses::CourseMap& course_map,
                       const std::vector<CommitmentShape>& confirmed_shapes) {
  const CardTarget target = read_card_target(card);
  if (std::holds_alternative<TargetNote>(target)) return false;  // the caller checks the note
  if (std::holds_alternative<TargetWindow>(target)) {
    // The window question is settled once a planning day exists or the student has declined it.
    return loaded.planning_day.has_value() || loaded.declined.contains("window");
  }
  const std::string& uid = std::get<TargetSeries>(target).source_uid;
  // Without a uid there is no series to compare with, so the card stays.
  if (uid.empty()) return false;
  const SeriesFile& file = input.series;
  const auto held =
      std::find_if(file.series.begin(), file.series.end(),
                   [&](const calendar::CalendarSeries& s) { return s.source_uid == uid; });
  // An absent series counts as gone only if the file records at least one calendar; otherwise an
  // empty file would withdraw every series card.
  if (!file.calendars.empty() && held == file.series.end()) return true;
  if (file.ended.contains(uid)) return true;
  // The end day itself still counts as running: with today 12 March, an until of 11 March makes
  // the card stale and one of 12 March does not.
  if (held != file.series.end() && held->until && *held->until < input.today) return true;
  const auto names_uid = [&](const Commitment& c) { return c.source_uid == uid; };
  if (std::any_of(loaded.commitments.begin(), loaded.commitments.end(), names_uid)) return true;
  if (loaded.planning_day && names_uid(*loaded.planning_day)) return true;
  if (loaded.declined.contains(uid)) return true;
  // A confirmed commitment of the same shape answers the card even when it came from a different
  // series, which the uid tests above cannot notice.
  for (const CommitmentShape& shape : card_commitment_shapes(card, course_map.aliases)) {
    if (std::find(confirmed_shapes.begin(), confirmed_shapes.end(), shape) !=
        confirmed_shapes.end()) {
      return true;
    }
  }
  return false;
}

// Looks at every instance, so the result does not depend on their order; a series without
// instances gives no date.
std::optional<Date> last_instance_date(const calendar::CalendarSeries& series) {
  std::optional<Date> last;
  for (const auto& instance : series.instances) {
    if (!last || *last < instance.date) last = instance.date;
  }
  return last;
}

// What the student decided by hand about a commitment's fields.
struct Held {
  bool meets = false;
  bool where = false;
  bool until = false;
};

// The cards of approvals/ and archive/ an asked-before scan reads, each handed to `take` with its
// frontmatter: the cards of `kind` (any kind without one) the note table knows, and the notes
// whose facts it could not take (their read failed when it was made), read now. A note of either
// sort that does not read now stands for the question its name carries: a name beginning
// "{prefix}" goes to `unread`, with a line, so that the question is counted as asked.
template <class Take>
void scan_asked_cards(const fs::path& vault, std::optional<std::string_view> kind,
                      std::string_view prefix, approvals::UnreadCards& unread,
                      std::vector<std::string>& lines, const Take& take) {
  const auto rows = vault::list_vault_note_facts(vault);
  for (std::string_view folder : {"approvals", "archive"}) {
    std::vector<fs::path> paths;
    for (const vault::NoteFactsRow& row : *rows) {
      const std::string_view rel = row.rel;
      // The slash must follow the folder name directly, so a path such as "approvals-old/x.md" is
      // not taken for one in approvals. The size test comes first to keep the index within the
      // text.
      if (!rel.starts_with(folder) || rel.size() <= folder.size() || rel[folder.size()] != '/') {
        continue;
      }
      // A row without content is a note the table could not read: its kind cannot be told from
      // the table, so it is read now like a known card, and a read that fails counts as asked.
      const bool known = row.facts.card && (!kind || row.facts.card_kind == *kind);
      if (known || !row.facts.content) paths.push_back(*row.path);
    }
    for (const fs::path& path : paths) {
      const auto note = vault::load_note_shared(path);
      if (!note) {
        const std::string stem = vault::file_stem_text(path);
        // Names of other kinds are passed over, and a stem `unread` already carries gets no second
        // line.
        if (!stem.starts_with(prefix) || unread.carries(stem)) continue;
        lines.push_back(fmt::format("commitments: {}/{}.md: {}; counted as asked", folder, stem,
                                    approvals::unread_card_reason(path)));
        unread.stems.push_back(stem);
        continue;
      }
      const YamlValue& fm = note->frontmatter;
      // Type and kind are tested again on the note as read now, because a row without content was
      // let in before its kind was known.
      if (get_text_or_empty(fm, "type") != "approval") continue;
      if (kind && get_text_or_empty(fm, "kind") != *kind) continue;
      take(fm);
    }
  }
}

// The asked-before scan of the commitment-check cards.
struct AskedChecks {
  std::int64_t proposed_today = 0;
  // Filled from approval cards of any kind, unlike `proposed_today` and `changes`, which take
  // check cards only.
  std::set<std::string> source_uids;
  bool window_card = false;
  std::set<std::pair<std::string, std::string>> changes;  // (target, change in normal form)
  approvals::UnreadCards unread;
};

AskedChecks scan_asked_checks(const fs::path& vault, const Date& today,
                              std::vector<std::string>& lines) {
  AskedChecks asked;
  asked.unread = approvals::scan_unread_cards(vault, kCommitmentCheckKind, "commitments: ", lines);
  const std::string prefix = fmt::format("{}-", kCommitmentCheckKind);
  // No kind is passed, because a source_uid counts as asked whichever kind of approval card
  // carries it.
  scan_asked_cards(vault, std::nullopt, prefix, asked.unread, lines, [&](const YamlValue& fm) {
    const bool check = get_text_or_empty(fm, "kind") == kCommitmentCheckKind;
    // Counted before the withdrawn test below, so withdrawing a card does not give back its place
    // in the day's limit.
    if (check && value_as_date(get_field(fm, "first_proposed_at")) == today) {
      ++asked.proposed_today;
    }
    if (is_withdrawn(get_text_or_empty(fm, "status"))) return;
    const std::string uid = get_text_or_empty(fm, "source_uid");
    if (!uid.empty()) {
      if (is_window_source(uid)) asked.window_card = true;
      asked.source_uids.insert(uid);
    }
    const std::string target = get_text_or_empty(fm, "target");
    if (check && !target.empty()) {
      const YamlValue* change = get_field(fm, "change");
      // A card without a change is recorded under null, which keeps the key well formed.
      asked.changes.emplace(target, normal_form(change ? *change : YamlValue::null()));
    }
  });
  return asked;
}

// Never goes below zero: a budget of 15 with 17 proposed gives 0, not -2. Each filing function
// calls it for itself, so the course questions get their figure after the check cards have been
// filed.
std::int64_t budget_left(const fs::path& vault, const CommitmentsPhaseInput& input) {
  return std::max<std::int64_t>(
      0, input.approval_budget - approvals::approvals_proposed_today(vault, input.today));
}

// Both filing functions go through here, so cards_filed rises only on success and a failure leaves
// its error in the outcome's lines. Callers stop filing when it returns false.
struct CardFiler {
  const fs::path& vault;
  const CommitmentsPhaseInput& input;
  journal::Journal& journal;
  CommitmentsPhaseOutcome& out;

  bool file(const CommitmentCard& card) {
    auto filed = file_commitment_card(vault, card, input.today, input.ctx, journal);
    if (!filed) {
      out.lines.push_back(filed.error());
      return false;
    }
    ++out.cards_filed;
    return true;
  }
};

// Change cards first, then the series and window cards, sharing the day's five.
void file_check_cards(CardFiler& filer, std::vector<ChangeProposal> changes,
                      std::vector<CommitmentDraft> drafts, std::int64_t journal_age) {
  // With a journal this young the series and window drafts are dropped, but change cards are still
  // filed.
  if (journal_age <= 1) drafts.clear();
  // Office-hours drafts get no check card here; the caller's own list keeps them.
  std::erase_if(drafts, [](const CommitmentDraft& d) { return d.kind == "office-hours"; });
  if (changes.empty() && drafts.empty()) return;  // nothing to ask: the cards are not read
  AskedChecks asked = scan_asked_checks(filer.vault, filer.input.today, filer.out.lines);
  // The difference can be negative, for example 5 - 6 when six were proposed today, which is why
  // the test below is for less than one.
  const std::int64_t limit =
      std::min(kCheckCardsPerDay - asked.proposed_today, budget_left(filer.vault, filer.input));
  if (limit < 1) return;
  std::int64_t filed = 0;

  std::vector<std::pair<std::string, ChangeProposal>> ordered;
  for (auto& change : changes) ordered.emplace_back(normal_form(change.now), std::move(change));
  // Ordering by target and then by change text makes the choice of cards under the limit
  // independent of the order in which changes were found.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.second.target != b.second.target) {
      return compare_text(a.second.target, b.second.target) < 0;
    }
    return compare_text(a.first, b.first) < 0;
  });
  for (const auto& [now, change] : ordered) {
    if (filed >= limit) break;
    // Only the same change to the same target is held back; a different change to that target is a
    // new question.
    if (asked.changes.contains({change.target, now})) continue;
    const CommitmentCard card = change_card(change);
    if (asked.unread.carries(commitment_card_stem(card))) continue;
    if (!filer.file(card)) return;  // a failure also ends the series cards
    ++filed;
  }

  std::stable_sort(drafts.begin(), drafts.end(), proposal_order);
  for (const CommitmentDraft& draft : drafts) {
    // `filed` carries on from the change cards: with a limit of 5 and two changes filed, three
    // places are left for drafts.
    if (filed >= limit) break;
    const bool window = is_window_source(draft.source_uid);
    // One window card blocks any other, even if its source_uid differs.
    if (window && asked.window_card) continue;
    if (asked.source_uids.contains(draft.source_uid)) continue;
    const CommitmentCard card = proposal_card(draft);
    if (asked.unread.carries(commitment_card_stem(card))) continue;
    if (!filer.file(card)) return;
    ++filed;
    // Recorded at once, so a later draft in this list with the same uid is not filed twice.
    asked.source_uids.insert(draft.source_uid);
    if (window) asked.window_card = true;
  }
}

// Asks about courses that have no class, under a limit separate from the check cards' five. The
// drafts are passed on so that classes being proposed are known when the courses are chosen.
void file_course_questions(CardFiler& filer, const std::vector<CommitmentDraft>& drafts) {
  const fs::path& vault = filer.vault;
  std::int64_t asked_today = 0;
  std::set<std::string> asked;
  approvals::UnreadCards unread =
      approvals::scan_unread_cards(vault, kCommitmentAskKind, "commitments: ", filer.out.lines);
  const std::string prefix = fmt::format("{}-", kCommitmentAskKind);
  scan_asked_cards(vault, kCommitmentAskKind, prefix, unread, filer.out.lines,
                   [&](const YamlValue& fm) {
                     // Withdrawn cards still use up today's places, as with the check cards,
                     // though their course may be asked about again.
                     if (value_as_date(get_field(fm, "first_proposed_at")) == filer.input.today) {
                       ++asked_today;
                     }
                     if (is_withdrawn(get_text_or_empty(fm, "status"))) return;
                     std::string course = read_card_course(fm);
                     if (!course.empty()) asked.insert(std::move(course));
                   });
  const std::int64_t limit =
      std::min(kAskCardsPerDay - asked_today, budget_left(vault, filer.input));
  if (limit < 1) return;
  const CommitmentSet loaded = load_commitments(vault);
  const courses::CourseMap course_map = courses::load_course_map(vault);
  std::int64_t filed = 0;
  for (const auto& [key, title] :
       courses_without_class(vault, loaded.commitments, drafts, course_map)) {
    if (filed >= limit) break;
    const std::string source = format_card_source(key);
    // Declines are stored under the card source and asked courses under the plain key, so each set
    // is searched with its own form.
    if (loaded.declined.contains(source) || asked.contains(key)) continue;
    const CommitmentCard card = course_card(key, title, source);
    if (unread.carries(commitment_card_stem(card))) continue;
    if (!filer.file(card)) return;
    ++filed;
    asked.insert(key);
  }
}

// Covers pending approvals of every kind, not just commitment cards. Notes that do not load or
// have no usable date are left out.
std::int64_t oldest_pending_days(const fs::path& vault, const Date& today) {
  std::optional<Date> oldest;
  for (const auto& path : vault::list_md_paths(vault / "approvals")) {
    const auto note = vault::load_note(path);
    if (!note) continue;
    const YamlValue& fm = note->frontmatter;
    if (get_text_or_empty(fm, "type") != "approval" ||
        get_text_or_empty(fm, "status") != "pending") {
      continue;
    }
    std::optional<Date> date = value_as_date(get_field(fm, "first_proposed_at"));
    // The fallback applies only when first_proposed_at is absent; if it is there but is not a
    // date, the card is ignored.
    if (!get_field(fm, "first_proposed_at")) date = value_as_date(get_field(fm, "proposed_at"));
    if (date && (!oldest || *date < *oldest)) oldest = date;
  }
  if (!oldest) return 0;
  // An oldest date of 5 March seen on 12 March gives 7; a date in the future gives 0.
  return std::max<std::int64_t>(0, days_between(today, *oldest));
}

}  // namespace

// Goes by `failed` alone, so a read that has warning lines but no failure kind does not count.
bool series_file_failed(const SeriesFileRead& read) { return read.failed.has_value(); }

// Gives at most one proposal per commitment. A series still in the view is checked for a move and
// then for changed fields; one listed as ended is checked for a move and then for an end date. A
// uid found in neither place yields nothing.
std::vector<ChangeProposal> detect_commitment_changes(const CommitmentSet& loaded,
                                                      const SeriesFile& view,
                                                      const std::vector<SeriesProposal>& proposals,
                                                      const courses::CourseMap& course_map,
                                                      const std::set<std::string>& calendars_read,
                                                      const Date& today, journal::Journal& journal,
                                                      std::vector<std::string>& lines) {
  const std::map<std::string, const calendar::CalendarSeries*> by_uid =
      series_by_source_uid(view.series);
  // Gathered from all commitments before the main loop, so that matching one also knows the shapes
  // of those after it.
  std::set<CommitmentShape, ShapeLess> confirmed_shapes;
  for (const Commitment& c : loaded.commitments) {
    confirmed_shapes.insert(commitment_shape(c, course_map));
  }
  std::vector<ChangeProposal> changes;
  for (const Commitment& c : loaded.commitments) {
    const std::string uid = c.source_uid.value_or("");
    // Commitments that did not come from a calendar series have nothing to be compared with.
    if (!uid.starts_with("gcal-series:") && !uid.starts_with("ics-series:")) continue;
    if (c.until && *c.until < today) continue;
    const CommitmentShape shape = commitment_shape(c, course_map);
    const auto meets = commitment_field_set_by_human(journal, c.id, "meets");
    const auto where = commitment_field_set_by_human(journal, c.id, "where");
    const auto until = commitment_field_set_by_human(journal, c.id, "until");
    // What the student holds cannot be told from a journal not read whole: no card until it is.
    if (!meets || !where || !until) {
      const journal::JournalGap& gap = !meets   ? meets.error()
                                       : !where ? where.error()
                                                : until.error();
      lines.push_back(
          fmt::format("commitments: {} waits: journal not read whole ({})", uid, gap.file));
      continue;
    }
    const Held held{*meets, *where, *until};
    // `start` is the date the old series stopped. Only the holds on meets and where are passed on;
    // a held until matters in the field and end checks below.
    const auto match = [&](const std::optional<Date>& start) {
      return match_class_to_series(c, course_map, proposals, uid, start, today, loaded.declined,
                                   confirmed_shapes, HeldFields{held.meets, held.where});
    };

    if (const auto found = by_uid.find(uid); found != by_uid.end()) {
      const calendar::CalendarSeries& s = *found->second;
      // A calendar that was not read this run gives no grounds for a change, so its commitments
      // wait.
      if (!calendars_read.contains(s.calendar)) continue;
      const bool current = is_series_current(view.calendars, s);
      if (!current) {
        const std::optional<Date> last = last_instance_date(s);
        // A series that is no longer current can only lead to a move. Its last instance is
        // preferred to its until, and without a match no card is made.
        if (auto moved = match(last ? last : s.until)) changes.push_back(std::move(*moved));
        continue;
      }
      // The series stops before the commitment does, or the commitment has no end, so a successor
      // is looked for first. Without one, the new until can still be proposed below.
      if (s.until && (!c.until || *s.until < *c.until)) {
        if (auto moved = match(s.until)) {
          changes.push_back(std::move(*moved));
          continue;
        }
      }
      YamlValue now = YamlValue::mapping();
      YamlValue was = YamlValue::mapping();
      // Empty meets are taken as no information and never propose clearing the commitment's own.
      if (!s.meets.empty() && !same_weekly_pattern(s.meets, c.meets) && !held.meets) {
        put(now, "meets", meets_value(s.meets));
        put(was, "meets", meets_value(c.meets));
      }
      const std::string where = trim_text(s.where.value_or(""));
      // Both sides are trimmed, so " Hall 2 " against "Hall 2" is no change, and an empty place in
      // the calendar never clears the one in the note.
      if (!where.empty() && where != trim_text(c.where.value_or("")) && !held.where) {
        put(now, "where", YamlValue::string(where));
        put(was, "where", text_or_null_value(c.where));
      }
      // Any differing until counts here, later or earlier, but a series without one never removes
      // the commitment's.
      if (s.until && s.until != c.until && !held.until) {
        // The commitment goes on in another series of the same shape that outlasts this one.
        const bool continues =
            std::any_of(proposals.begin(), proposals.end(), [&](const SeriesProposal& p) {
              return p.source_uid != uid && proposal_matches_shape(p, shape) &&
                     (!p.series->until || *s.until < *p.series->until);
            });
        if (!continues) {
          put(now, "until", date_value(s.until));
          put(was, "until", date_value(c.until));
        }
      }
      if (!now.as_mapping().empty()) {
        changes.push_back(build_change_proposal(c, std::move(now), std::move(was)));
      }
      continue;
    }

    const auto ended = view.ended.find(uid);
    if (ended == view.ended.end()) continue;
    const EndedSeries& e = ended->second;
    // A proposed series of the same shape means the commitment goes on, so its end is not asked
    // about.
    if (std::any_of(proposals.begin(), proposals.end(),
                    [&](const SeriesProposal& p) { return proposal_matches_shape(p, shape); })) {
      continue;
    }
    std::optional<Date> end = e.last_instance ? e.last_instance : e.until;
    // For a commitment with no until and a last instance on 1 March, a series until of 3 March is
    // 2 days later and becomes the end. One of 8 March is 7 days later, so the end stays 1 March.
    if (e.last_instance && e.until && *e.until >= *e.last_instance &&
        days_between(*e.until, *e.last_instance) < 7 && (!c.until || *e.until < *c.until)) {
      end = e.until;
    }
    // A move is tried before the level is looked at, so a soft commitment can follow its series
    // too.
    if (auto moved = match(end)) {
      changes.push_back(std::move(*moved));
      continue;
    }
    // A series that vanished without an until may be a calendar glitch: only a hard commitment
    // is asked about (the card only asks; nothing ends without the student's answer).
    if (!e.until && c.level != CommitmentLevel::Hard) continue;
    if (end) {
      // No card when the commitment already ends by that date or the student set its until by
      // hand.
      if ((c.until && *c.until <= *end) || held.until) continue;
      YamlValue now = YamlValue::mapping();
      YamlValue was = YamlValue::mapping();
      put(now, "until", date_value(end));
      put(was, "until", date_value(c.until));
      changes.push_back(build_change_proposal(c, std::move(now), std::move(was)));
    } else if (e.dropped == today) {
      // Limited to the day the series was dropped, so later runs do not repeat the line.
      lines.push_back(fmt::format(
          "commitments: {} ended with no last instance and no until; no end card", uid));
    }
  }
  return changes;
}

CommitmentsPhaseOutcome run_commitments_phase(const fs::path& vault,
                                              const CommitmentsPhaseInput& input,
                                              journal::Journal& journal) {
  CommitmentsPhaseOutcome out;
  out.commitments = load_commitments(vault);
  const CommitmentSet& loaded = out.commitments;
  out.lines = loaded.warnings;
  const courses::CourseMap course_map = courses::load_course_map(vault);
  Withdrawals withdrawals(vault, input.ctx, journal, out);

  // Commitment-check cards whose series, window or note no longer fits.
  if (!input.series_failed) {
    // Runs only after a good read of the series file, since a failed one cannot show which series
    // still exist.
    std::vector<CommitmentShape> confirmed_shapes;
    for (const Commitment& c : loaded.commitments) {
      confirmed_shapes.push_back(commitment_shape(c, course_map));
    }
    withdraw_cards(vault, kCommitmentCheckKind, withdrawals, [&](const YamlValue& card) {
      const CardTarget target = read_card_target(card);
      if (const auto* note = std::get_if<TargetNote>(&target)) {
        // A note that cannot be read just now says nothing about whether the card still fits.
        if (check_target_readable(vault, note->path)) return false;
        const auto stale = check_card_freshness(vault, note->path, card);
        // Withdraws only if the check itself succeeded and found the card stale; a failed check
        // leaves the card in place.
        return stale && stale->has_value();
      }
      return series_card_stale(card, input, loaded, course_map, confirmed_shapes);
    });
  }

  for (auto& line : select_code_conflict_warnings(course_map.warnings, input.series.series)) {
    out.lines.push_back(std::move(line));
  }

  // A copy, because the input is const. After a failed read the ended entries are cleared, so no
  // commitment is moved or ended on their account.
  SeriesFile view = input.series;
  if (input.series_failed) view.ended.clear();
  const std::vector<std::string> recurring_names = [&] {
    std::vector<std::string> names;
    for (const auto& block :
         vault::read_planning_config(vault / "config" / "planning.yaml").recurring) {
      names.push_back(block.name);
    }
    return names;
  }();
  std::vector<SeriesProposal> series_proposals;
  SeriesCandidates walk{view, course_map, recurring_names};
  while (auto p = next_series_candidate(walk)) series_proposals.push_back(std::move(*p));

  std::vector<ChangeProposal> changes =
      detect_commitment_changes(loaded, view, series_proposals, course_map, input.calendars_read,
                                input.today, journal, out.lines);

  const WeekTemplate week = parse_week_template(vault / "config" / "week_template.yaml", {});
  // Built before the course questions are withdrawn, because a class draft answers the question
  // for its course.
  std::vector<CommitmentDraft> drafts =
      build_commitment_proposals(input.series.series, loaded, course_map, recurring_names, week,
                                 collect_change_card_uids(vault), input.today, true);

  // Course questions that a class, a class proposal or a decline now answers.
  withdraw_cards(vault, kCommitmentAskKind, withdrawals, [&](const YamlValue& card) {
    const std::string course = read_card_course(card);
    if (course.empty()) return false;
    // The card's course and the drafts' courses are both brought to canonical keys, so that an
    // alias such as CS101 matches cs-101.
    const std::string key = canonicalize_course_key(course, course_map.aliases);
    const bool proposed = std::any_of(drafts.begin(), drafts.end(), [&](const CommitmentDraft& d) {
      return d.kind == "class" && d.course &&
             canonicalize_course_key(*d.course, course_map.aliases) == key;
    });
    return proposed || course_has_class(loaded.commitments, course, course_map.aliases) ||
           loaded.declined.contains(format_card_source(course));
  });

  // The day's cards.
  const std::int64_t journal_age = journal::journal_age_days(vault, input.today);
  CardFiler filer{vault, input, journal, out};
  // `changes` is moved but `drafts` is copied: file_check_cards removes entries from its copy, and
  // the course questions below need the full list.
  file_check_cards(filer, std::move(changes), drafts, journal_age);
  // Cards open up as the journal ages: change cards at once, series and window cards from age 2,
  // and course questions from age 3.
  if (!input.series_failed && journal_age >= 3) file_course_questions(filer, drafts);

  // Stays unset when only snoozed cards were withdrawn, since they never counted as pending.
  if (out.pending_superseded > 0) out.oldest_pending_days = oldest_pending_days(vault, input.today);
  return out;
}

}  // namespace brisol::commitments
