/*
 * Turns calendar series into commitment drafts the student can accept, and finds the series that
 * continues a class which moved. build_commitment_proposals merges copies of one uid, classifies
 * the rest, blocks shapes already confirmed, declined or on a change card, and makes the
 * planning-day window from the day markers. Shapes are what lets drafts, series and confirmed
 * commitments be compared, with and without their course. Several steps hold pointers into the
 * caller's series vector, so it must stay unchanged while such a result is in use.
 */
#include "commitments/proposals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "approvals/settlement.hpp"
#include "commitments/commitment_writers.hpp"
#include "journal/journal_reader.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;

// Smaller is preferred: "google:" calendars first, then the calendar key, then the source_uid.
struct PreferenceKey {
  int rank = 1;
  // Both views borrow from the series the key was made of, so a key is for comparing on the spot
  // and must not outlive that series.
  std::string_view calendar;
  std::string_view source_uid;
};

PreferenceKey preference_key(const brisol::calendar::CalendarSeries& series) {
  return {series.calendar.starts_with("google:") ? 0 : 1, series.calendar, series.source_uid};
}

// A strict order: equal keys give false both ways, so callers that replace on true keep the entry
// they saw first.
bool preference_order(const PreferenceKey& a, const PreferenceKey& b) {
  return std::tie(a.rank, a.calendar, a.source_uid) < std::tie(b.rank, b.calendar, b.source_uid);
}

// A weekly series that may become a draft. Both shapes are built up front because a block may
// match either form. `series` points into the caller's vector and is not owned.
struct Candidate {
  std::string kind;
  std::optional<std::string> course;
  const brisol::calendar::CalendarSeries* series = nullptr;
  CommitmentShape with_course;
  CommitmentShape without_course;
};

// The initialiser is positional, so its order must follow the fields of CommitmentDraft. The
// series' `first` becomes the draft's `from`.
CommitmentDraft draft_of(const Candidate& c) {
  const brisol::calendar::CalendarSeries& s = *c.series;
  return CommitmentDraft{c.kind,  s.title, s.meets, s.source_uid,          c.course,
                         s.where, s.first, s.until, proposal_level(c.kind)};
}

// The planning hours each weekday gets from the wake-up and bedtime series.
struct DayBounds {
  // An empty slot means no marker spoke for that side of the day; window_entries fills it from the
  // week template if the other side is set.
  std::array<std::optional<TimeOfDay>, 7> start{};
  std::array<std::optional<TimeOfDay>, 7> end{};

  // Keeps the latest start, as lower_end keeps the earliest end, so several markers on one day
  // narrow it and their order does not matter.
  void raise_start(int day, TimeOfDay t) {
    if (!start[day] || *start[day] < t) start[day] = t;
  }
  void lower_end(int day, TimeOfDay t) {
    if (!end[day] || t < *end[day]) end[day] = t;
  }
};

// Reads one wake-up or sleep series into the bounds. The hours decide which weekday is touched: an
// entry over midnight can touch two days, a bedtime in the small hours belongs to the evening
// before, and the rest stay on their own day. The branches must be tried in that order.
void apply_day_marker(DayBounds& bounds, const brisol::calendar::CalendarSeries& series,
                      const SeriesClass::DayMarker& marker) {
  constexpr TimeOfDay kEarlyMorning = hm(5, 0);
  for (const auto& entry : series.meets) {
    for (const auto& key : entry.days) {
      const auto day = weekday_key_index(key);
      // A key that is no weekday is passed over; the other days of the entry still count.
      if (!day) continue;
      const int next = (*day + 1) % 7;
      // Adding 6 instead of subtracting 1 keeps the index from going negative: Monday, 0, gives 6
      // for Sunday. In the same way Sunday's `next` is 7 % 7 = 0.
      const int previous = (*day + 6) % 7;
      // An end before the start means the entry runs over midnight. Sleep on Monday from 23:00 to
      // 07:00 closes Monday at 23:00 and opens Tuesday at 07:00.
      if (entry.end < entry.start) {
        if (marker.sleep) bounds.lower_end(*day, entry.start);
        // An entry ending exactly at midnight says nothing about waking. Without this check the
        // next day would get a start of 00:00, which would displace the template's day_start.
        if (marker.wake && entry.end != hm(0, 0)) bounds.raise_start(next, entry.end);
      } else if (marker.sleep && entry.start < kEarlyMorning) {
        // A bedtime after midnight closes the evening before.
        bounds.lower_end(previous, hm(23, 59));
        // A sleep title also tells when the day begins: sleep on Tuesday from 00:30 to 07:30
        // closes Monday at 23:59 and opens Tuesday at 07:30. Other bedtimes close the evening
        // only.
        if (is_sleep_title(series.title)) bounds.raise_start(*day, entry.end);
      } else if (marker.sleep && marker.wake) {
        // A same-day entry that marks both is read by its end alone; its start sets no bedtime.
        bounds.raise_start(*day, entry.end);
      } else if (marker.sleep) {
        bounds.lower_end(*day, entry.start);
      } else if (marker.wake) {
        // Planning starts once the wake-up entry is over: 06:30 to 06:45 gives 06:45.
        bounds.raise_start(*day, entry.end);
      }
    }
  }
}

// Turns the bounds into meets entries, one for each distinct pair of hours, and lists the weekdays
// that share a pair together.
std::vector<brisol::calendar::MeetsEntry> window_entries(const DayBounds& bounds,
                                                         const WeekTemplate& week) {
  std::vector<brisol::calendar::MeetsEntry> entries;
  for (int day = 0; day < 7; ++day) {
    // A weekday no marker touched gets no window at all, rather than the template's hours.
    if (!bounds.start[day] && !bounds.end[day]) continue;
    const TimeOfDay start = bounds.start[day].value_or(week.day_start);
    const TimeOfDay end = bounds.end[day].value_or(week.day_end);
    // Bounds can cross, as when a wake-up ends at 19:00 and the template's day ends at 18:00. Such
    // a day is dropped whatever min_block_minutes is.
    if (!(start < end)) continue;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(end).count() -
                         std::chrono::duration_cast<std::chrono::minutes>(start).count();
    // A window exactly as long as the minimum stays.
    if (minutes < week.min_block_minutes) continue;
    const auto same = std::find_if(
        entries.begin(), entries.end(),
        [&](const brisol::calendar::MeetsEntry& e) { return e.start == start && e.end == end; });
    const std::string key{weekday_key_at(day)};
    if (same != entries.end()) {
      same->days.push_back(key);
    } else {
      entries.push_back(brisol::calendar::MeetsEntry{{key}, start, end});
    }
  }
  // Groups were opened in weekday order, so they already stand by their first weekday.
  return entries;
}

}  // namespace

CommitmentLevel proposal_level(std::string_view kind) {
  if (kind == "class" || kind == "lab" || kind == "work" || kind == "exam") {
    return CommitmentLevel::Hard;
  }
  if (kind == "office-hours" || kind == "planning-day") return CommitmentLevel::Optional;
  return CommitmentLevel::Soft;
}

// The map points into `series`, so do not pass a temporary, and do not add to the vector while the
// map is in use.
std::map<std::string, const brisol::calendar::CalendarSeries*> series_by_source_uid(
    const std::vector<brisol::calendar::CalendarSeries>& series) {
  std::map<std::string, const brisol::calendar::CalendarSeries*> by_uid;
  for (const auto& s : series) {
    // try_emplace leaves an existing entry alone, so the earlier copy is compared here and gives
    // way only to a strictly preferred one.
    auto [it, inserted] = by_uid.try_emplace(s.source_uid, &s);
    if (!inserted && preference_order(preference_key(s), preference_key(*it->second))) {
      it->second = &s;
    }
  }
  return by_uid;
}

// Goes over the weekly series twice. The first pass collects candidates and blocked shapes; the
// second drops blocked candidates and keeps one per shape. A single pass would miss blocks: by_uid
// runs in uid order, so a decline of `b` must still stop an equal `a` that was seen earlier.
std::vector<CommitmentDraft> build_commitment_proposals(
    const std::vector<brisol::calendar::CalendarSeries>& series, const CommitmentSet& loaded,
    const courses::CourseMap& course_map, const std::vector<std::string>& recurring_names,
    const WeekTemplate& week, const std::set<std::string>& change_card_uids, const Date& run_date,
    bool skip_office_hours) {
  const AliasTable& aliases = course_map.aliases;
  std::set<CommitmentShape, ShapeLess> taken;
  for (const auto& commitment : loaded.commitments) {
    taken.insert(confirmed_commitment_shape(commitment, aliases));
  }

  const std::map<std::string, const brisol::calendar::CalendarSeries*> by_uid =
      series_by_source_uid(series);

  std::vector<Candidate> candidates;
  std::vector<std::pair<const brisol::calendar::CalendarSeries*, SeriesClass::DayMarker>> markers;
  for (const auto& [uid, s] : by_uid) {
    // `until` is the last day that counts: a series ending on the run date is still proposed.
    if (s->until && *s->until < run_date) continue;
    const SeriesClass cls = classify_series(*s, course_map, recurring_names);
    // Markers leave before their uid is looked up among the declines; the window made from them is
    // declined as a whole, under the key "window".
    if (const auto* marker = std::get_if<SeriesClass::DayMarker>(&cls.value)) {
      markers.emplace_back(s, *marker);
      continue;
    }
    const auto* weekly = std::get_if<SeriesClass::Weekly>(&cls.value);
    if (!weekly) continue;
    Candidate c{weekly->kind, weekly->course, s,
                build_commitment_shape(weekly->kind, weekly->course, s->title, s->meets, aliases),
                build_commitment_shape(weekly->kind, std::nullopt, s->title, s->meets, aliases)};
    // A declined or carded series blocks its shapes and not just its uid, so the same class on
    // another feed under another uid stays away too.
    if (loaded.declined.contains(uid) || change_card_uids.contains(uid)) {
      taken.insert(c.with_course);
      taken.insert(c.without_course);
      continue;
    }
    candidates.push_back(std::move(c));
  }

  // Shape A to the preferred candidate with it, once every blocked shape is known.
  std::map<CommitmentShape, const Candidate*, ShapeLess> kept;
  // `candidates` has stopped growing, so the pointers `kept` takes into it stay valid to the end
  // of the function.
  for (const auto& c : candidates) {
    if (taken.contains(c.with_course) || taken.contains(c.without_course)) continue;
    auto [it, inserted] = kept.try_emplace(c.with_course, &c);
    if (!inserted &&
        preference_order(preference_key(*c.series), preference_key(*it->second->series))) {
      it->second = &c;
    }
  }

  std::vector<CommitmentDraft> drafts;
  for (const auto& [shape, c] : kept) {
    if (skip_office_hours && c->kind == "office-hours") continue;
    drafts.push_back(draft_of(*c));
  }

  if (!loaded.planning_day && !loaded.declined.contains("window")) {
    DayBounds bounds;
    std::string uids;
    for (const auto& [s, marker] : markers) {
      apply_day_marker(bounds, *s, marker);
      // Marker uids follow the order of by_uid, so the same set of markers gives the same
      // source_uid on each run, such as "window:a,b".
      if (!uids.empty()) uids += ",";
      uids += s->source_uid;
    }
    auto entries = window_entries(bounds, week);
    // Markers may leave no usable day, when their windows are crossed or too short; then there is
    // no window to propose.
    if (!entries.empty()) {
      CommitmentDraft day;
      day.kind = "planning-day";
      day.title = "Your day";
      day.meets = std::move(entries);
      day.source_uid = "window:" + uids;
      day.level = CommitmentLevel::Optional;
      drafts.push_back(std::move(day));
    }
  }

  // `kept` is in shape order and the window was added last, so the order by source_uid is made
  // here.
  std::stable_sort(drafts.begin(), drafts.end(), [](const auto& a, const auto& b) {
    return compare_text(a.source_uid, b.source_uid) < 0;
  });
  return drafts;
}

std::vector<std::pair<std::string, std::string>> list_active_courses(
    const fs::path& vault, std::optional<std::string>* unread) {
  std::vector<std::pair<std::string, std::string>> courses;
  for (const auto& path : vault::list_md_paths(vault / "courses")) {
    const auto note = vault::load_note(path);
    if (!note) {
      // Why it did not load (the run's read, kept for the run): a failed read, or a text.
      const auto text = unread != nullptr && !*unread ? vault::read_note(path) : std::string();
      // `text` is an empty success unless the caller gave `unread` and it holds no reason yet.
      // This branch therefore implies a non-null `unread`, and the first reason found is the one
      // kept. A file that can be read but does not load as a note leaves no reason.
      if (!text) {
        if (auto reason = vault::note_read_failure(path, text.error())) {
          *unread = approvals::unread_file_text(
              fmt::format("courses/{}", vault::file_name_text(path)), *reason);
        }
      }
      continue;
    }
    const YamlValue& fm = note->frontmatter;
    const std::string status = field_text_trimmed(fm, "status");
    // A missing or blank status counts as active.
    if (!status.empty() && status != "active") continue;
    std::string slug = get_text_or_empty(fm, "slug");
    if (slug.empty()) slug = path.stem().string();
    auto title = get_field_text(fm, "title");
    if (!title) title = get_field_text(fm, "name");
    std::string shown = title ? collapse_whitespace(*title) : std::string{};
    if (shown.empty()) shown = slug;
    courses.emplace_back(std::move(slug), std::move(shown));
  }
  // Sorting by slug puts duplicates side by side, which std::unique needs, and sorting by title
  // decides which one survives: of "Another" and "Intro to CS" under one slug, "Another" stays.
  std::stable_sort(courses.begin(), courses.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return compare_text(a.first, b.first) < 0;
    return compare_text(a.second, b.second) < 0;
  });
  courses.erase(std::unique(courses.begin(), courses.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                courses.end());
  return courses;
}

std::set<std::string> class_course_keys(const std::vector<Commitment>& commitments,
                                        const AliasTable& aliases) {
  std::set<std::string> known;
  for (const auto& [key, slug] : aliases) known.insert(key);
  std::set<std::string> keys;
  for (const auto& commitment : commitments) {
    if (commitment.kind != "class") continue;
    // The course field decides when there is one; the title is searched only without it.
    if (commitment.course) {
      keys.insert(canonicalize_course_key(*commitment.course, aliases));
    } else if (const auto code = courses::extract_course_code(commitment.title, known)) {
      keys.insert(canonicalize_course_key(*code, aliases));
    }
  }
  return keys;
}

// Builds the whole key set for one answer. To ask about many courses, call class_course_keys once,
// as courses_without_class does.
bool course_has_class(const std::vector<Commitment>& commitments, std::string_view course,
                      const AliasTable& aliases) {
  return class_course_keys(commitments, aliases).contains(canonicalize_course_key(course, aliases));
}

std::vector<std::pair<std::string, std::string>> courses_without_class(
    const fs::path& vault, const std::vector<Commitment>& commitments,
    const std::vector<CommitmentDraft>& proposals, const courses::CourseMap& course_map) {
  const AliasTable& aliases = course_map.aliases;
  std::set<std::string> claimed = class_course_keys(commitments, aliases);
  // A proposal claims a course through its course field alone; its title is not searched as a
  // commitment's is.
  for (const auto& draft : proposals) {
    if (draft.kind == "class" && draft.course) {
      claimed.insert(canonicalize_course_key(*draft.course, aliases));
    }
  }
  auto courses = list_active_courses(vault);
  // Slugs go through the same canonical form as the claimed keys, or two spellings of one course
  // would not meet.
  std::erase_if(courses, [&](const auto& course) {
    return claimed.contains(canonicalize_course_key(course.first, aliases));
  });
  return courses;
}

// Borrows the slot handling of build_commitment_shape, with the other fields blank, so patterns
// and shapes cannot drift apart.
std::vector<MeetSlotKey> weekly_meets_pattern(
    const std::vector<brisol::calendar::MeetsEntry>& meets) {
  return build_commitment_shape("", std::nullopt, "", meets, {}).meets;
}

bool same_weekly_pattern(const std::vector<brisol::calendar::MeetsEntry>& a,
                         const std::vector<brisol::calendar::MeetsEntry>& b) {
  const auto pa = weekly_meets_pattern(a);
  const auto pb = weekly_meets_pattern(b);
  // The form with four iterators compares lengths too, so a pattern that merely begins like the
  // other is not equal.
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end(),
                    [](const MeetSlotKey& x, const MeetSlotKey& y) {
                      return x.weekday == y.weekday && x.start == y.start && x.end == y.end;
                    });
}

std::vector<CommitmentShape> commitment_shapes(const CommitmentDraft& draft,
                                               const courses::CourseMap& course_map) {
  return {build_commitment_shape(draft.kind, draft.course, draft.title, draft.meets,
                                 course_map.aliases),
          build_commitment_shape(draft.kind, std::nullopt, draft.title, draft.meets,
                                 course_map.aliases)};
}

// Uses the same function that fills `taken` in build_commitment_proposals, so shapes from both
// places can be compared.
CommitmentShape commitment_shape(const Commitment& commitment,
                                 const courses::CourseMap& course_map) {
  return confirmed_commitment_shape(commitment, course_map.aliases);
}

bool proposal_matches_shape(const SeriesProposal& proposal, const CommitmentShape& shape) {
  return proposal.shape == shape || proposal.shape_without_course == shape;
}

// No recurring names are passed on, whereas build_commitment_proposals passes the caller's; do not
// count on those names here.
std::vector<CommitmentShape> series_shapes(const brisol::calendar::CalendarSeries& series,
                                           const courses::CourseMap& course_map) {
  const SeriesClass cls = classify_series(series, course_map, {});
  const auto* weekly = std::get_if<SeriesClass::Weekly>(&cls.value);
  if (!weekly) return {};
  return {build_commitment_shape(weekly->kind, weekly->course, series.title, series.meets,
                                 course_map.aliases),
          build_commitment_shape(weekly->kind, std::nullopt, series.title, series.meets,
                                 course_map.aliases)};
}

// `shapes` is input and output: the caller gets it back with the series' own shapes appended,
// repeats included. The first loop must finish before the second, which compares the whole file
// with the extended list.
std::set<std::string> series_matching_commitment(const fs::path& vault,
                                                 const std::string& source_uid,
                                                 std::vector<CommitmentShape>& shapes,
                                                 const courses::CourseMap& course_map) {
  const SeriesFile file = read_series_file(vault).file;
  for (const auto& s : file.series) {
    if (s.source_uid != source_uid) continue;
    auto own = series_shapes(s, course_map);
    shapes.insert(shapes.end(), own.begin(), own.end());
    break;
  }
  // The given uid is in the result even when the file does not hold it.
  std::set<std::string> result{source_uid};
  for (const auto& s : file.series) {
    for (const auto& shape : series_shapes(s, course_map)) {
      if (std::find(shapes.begin(), shapes.end(), shape) != shapes.end()) {
        result.insert(s.source_uid);
        break;
      }
    }
  }
  return result;
}

std::vector<std::string> select_code_conflict_warnings(
    const std::vector<std::string>& warnings,
    const std::vector<brisol::calendar::CalendarSeries>& series) {
  constexpr std::string_view kPrefix = "code ";
  constexpr std::string_view kSeparator = ": claimed by both ";
  std::vector<std::string> title_keys;
  // Titles are brought to code form first, so that "CS 101 Lecture" contains the code CS101.
  for (const auto& s : series) title_keys.push_back(course_code_key(s.title));
  std::vector<std::string> kept;
  for (const auto& warning : warnings) {
    if (!warning.starts_with(kPrefix)) continue;
    const std::string_view rest = std::string_view{warning}.substr(kPrefix.size());
    const auto at = rest.find(kSeparator);
    // An empty code would be found in every title, so `at == 0` is refused along with a missing
    // separator.
    if (at == std::string_view::npos || at == 0) continue;
    const std::string_view code = rest.substr(0, at);
    if (std::any_of(title_keys.begin(), title_keys.end(),
                    [&](const std::string& key) { return key.find(code) != std::string::npos; })) {
      kept.push_back(warning);
    }
  }
  return kept;
}

JsonValue build_commitment_fields(const CommitmentDraft& draft) {
  JsonValue out = JsonValue::object();
  out["kind"] = draft.kind;
  out["title"] = flatten_lines(draft.title);
  // The source_uid decides what is a window, and the kind is then set to match whatever the draft
  // said. Level, course, place and dates are left out for it.
  if (is_window_source(draft.source_uid)) {
    out["kind"] = "planning-day";
    out["window"] = brisol::calendar::render_meets_json(draft.meets);
    return out;
  }
  // Blank text becomes null just like absent text, and the key is still written. Other text keeps
  // its outer spaces, since the trimming serves only the test.
  const auto optional_text = [](const std::optional<std::string>& text) -> JsonValue {
    if (!text) return nullptr;
    std::string flat = flatten_lines(*text);
    if (trim_text(flat).empty()) return nullptr;
    return flat;
  };
  const auto optional_date = [](const std::optional<Date>& date) -> JsonValue {
    if (!date) return nullptr;
    return format_iso_date(*date);
  };
  out["level"] = std::string(commitment_level_word(draft.level));
  out["course"] = optional_text(draft.course);
  out["where"] = optional_text(draft.where);
  out["meets"] = brisol::calendar::render_meets_json(draft.meets);
  out["from"] = optional_date(draft.from);
  out["until"] = optional_date(draft.until);
  return out;
}

ChangeProposal build_change_proposal(const Commitment& commitment, YamlValue now, YamlValue was) {
  std::string target = commitment.path;
  std::replace(target.begin(), target.end(), '\\', '/');
  return ChangeProposal{std::move(target), commitment.source_uid.value_or(""), commitment.title,
                        std::move(now), std::move(was)};
}

namespace {

// Falls back to the earliest instance when `first` is missing; the instances are searched, not
// assumed to be sorted. With neither there is no date.
std::optional<Date> series_first_date(const brisol::calendar::CalendarSeries& series) {
  if (series.first) return series.first;
  if (series.instances.empty()) return std::nullopt;
  return std::min_element(series.instances.begin(), series.instances.end(),
                          [](const auto& a, const auto& b) { return a.date < b.date; })
      ->date;
}

YamlValue meets_value(const std::vector<brisol::calendar::MeetsEntry>& meets) {
  return json_to_yaml_value(brisol::calendar::render_meets_json(meets));
}

// Appends without looking for the key, so the order of calls is the order of the mapping, and a
// key put twice would stand there twice.
void put(YamlValue& mapping, std::string_view key, YamlValue value) {
  mapping.as_mapping().emplace_back(YamlValue::string(std::string(key)), std::move(value));
}

}  // namespace

std::optional<ChangeProposal> match_class_to_series(
    const Commitment& commitment, const courses::CourseMap& course_map,
    const std::vector<SeriesProposal>& proposals, std::string_view current_source_uid,
    const std::optional<Date>& start, const Date& run_date, const std::set<std::string>& declined,
    const std::set<CommitmentShape, ShapeLess>& confirmed_shapes, HeldFields held) {
  if (commitment.kind != "class" && commitment.kind != "lab") return std::nullopt;
  // Without a course there is no key to match on, and without a start a successor cannot be told
  // from an older series.
  if (!commitment.course || !start) return std::nullopt;
  const AliasTable& aliases = course_map.aliases;
  const std::string key = canonicalize_course_key(*commitment.course, aliases);

  const SeriesProposal* best = nullptr;
  Date best_first{};
  for (const SeriesProposal& p : proposals) {
    const brisol::calendar::CalendarSeries& s = *p.series;
    if (p.source_uid == current_source_uid || p.kind != commitment.kind || s.meets.empty())
      continue;
    if (!p.course || canonicalize_course_key(*p.course, aliases) != key) continue;
    // A series with the same weekly slots is no move, so it is not offered.
    if (same_weekly_pattern(s.meets, commitment.meets)) continue;
    const std::optional<Date> first = series_first_date(s);
    if (!first || *first < *start) continue;
    if (s.until && *s.until < run_date) continue;
    if (declined.contains(p.source_uid) || confirmed_shapes.contains(p.shape)) continue;
    // The earliest first date wins. On equal dates the calendar preference decides, so the order
    // of `proposals` matters only between equal keys.
    if (best == nullptr || *first < best_first ||
        (*first == best_first &&
         preference_order(preference_key(s), preference_key(*best->series)))) {
      best = &p;
      best_first = *first;
    }
  }
  if (best == nullptr) return std::nullopt;

  const brisol::calendar::CalendarSeries& s = *best->series;
  YamlValue now = YamlValue::mapping();
  YamlValue was = YamlValue::mapping();
  // Whatever goes into `now` needs its partner in `was` in the same step, or the two mappings lose
  // their matching keys.
  if (!held.meets) {
    put(now, "meets", meets_value(s.meets));
    put(was, "meets", meets_value(commitment.meets));
  }
  const std::string series_where = trim_text(s.where.value_or(""));
  std::optional<std::string> own_where = trim_opt(commitment.where);
  if (own_where && own_where->empty()) own_where.reset();
  // A series without a place never proposes to clear the note's. Both sides are trimmed by now, so
  // spaces alone do not count as a change.
  if (!series_where.empty() && series_where != own_where.value_or("") && !held.where) {
    put(now, "where", YamlValue::string(series_where));
    put(was, "where", text_or_null_value(own_where));
  }
  // Holds do not cover source_uid, so a change with both fields held still ties the note to the
  // new series. The old value is the caller's current_source_uid, not the commitment's own field.
  put(now, "source_uid", YamlValue::string(best->source_uid));
  put(was, "source_uid", YamlValue::string(std::string(current_source_uid)));
  return build_change_proposal(commitment, std::move(now), std::move(was));
}

std::expected<bool, journal::JournalGap> commitment_field_set_by_human(journal::Journal& journal,
                                                                       std::string_view id,
                                                                       std::string_view field) {
  // A note without an id cannot be looked up, so the answer is no and the journal is not asked.
  if (id.empty()) return false;
  const auto found = journal::find_human_field_set(journal, id, field);
  // A gap goes up as an error, because a plain false would claim that no person set the field when
  // the journal cannot tell.
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

std::string format_not_current_proposal(std::string_view source_uid) {
  return fmt::format("{}: not a current proposal; skipped", source_uid);
}

}  // namespace brisol::commitments
