// The console's read model: the tree of plain records `surface` prints for one view, its JSON
// form (every key, its type, which keys are null and which are left out) and its revision, a
// digest of the document without the clock. Values are filled by the panel modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_value.hpp"

namespace brisol::console {

using OptText = std::optional<std::string>;

enum class SurfaceView : std::uint8_t {
  Today,
  Overdue,
  Week,
  Later,
  All,
  Decisions,
  GoodToKnow,
  Issues,
  Runs
};

// "today", "overdue", ..., "good-to-know", "issues", "runs".
std::string_view view_name(SurfaceView view);
// The view of an exact (case-sensitive) name.
std::optional<SurfaceView> parse_view(std::string_view name);
// Whether the view carries the `list` panel (overdue, week, later, all).
bool is_list_view(SurfaceView view);

struct Topline {
  std::string date;
  double runway_days = 0.0;
  std::string status_word;
  std::int64_t active = 0;
  OptText generated_at;
  OptText generated_by;
  OptText engine_build;
};

struct DeltaRecord {
  std::string ts;
  std::string op;
  OptText field;
  std::string path;
  OptText id;
  std::string actor;
  std::string via;
  JsonValue old_value;  // "old"
  JsonValue new_value;  // "new"
  OptText run_id;
  std::string text;
};

struct Delta {
  OptText since;
  std::string since_kind = "none";
  std::string summary;
  std::vector<DeltaRecord> records;
  bool truncated = false;
};

struct Verdict {
  double runway_days = 0.0;
  std::string word;
  std::string headline;
  std::string lede;
  double must_hours = 0.0;
  double capacity_hours = 0.0;
  double template_hours = 0.0;
  double calendar_hours = 0.0;
  std::int64_t active = 0;
  std::string capacity_text;
  OptText overflow_sentence;
};

struct SpillItem {
  std::string id;
  std::string title;
  double hours = 0.0;
};

struct Meter {
  std::int64_t block_minutes = 30;
  std::int64_t fit_blocks = 0;
  std::int64_t spill_blocks = 0;
  std::int64_t capped = 0;
  double spill_hours = 0.0;
  std::vector<SpillItem> spill_items;
  std::string capacity_text;
};

struct GaugePoint {
  std::string date;
  std::int64_t runway_days = 0;
  double deficit_hours = 0.0;
  std::int64_t must_count = 0;
};

struct Gauge {
  std::vector<GaugePoint> points;
  std::string direction = "no-history";
};

struct AmendBadge {
  std::vector<std::string> fields;
  std::string proposal;
  std::string urgency;
  std::int64_t age_days = 0;
  std::string sentence;
};

struct SurfaceRow {
  std::string id;
  std::string slug;
  std::string title;
  OptText course;
  std::string source_tag;
  OptText due;
  OptText due_short;
  OptText start_by;
  std::optional<double> slack_days;
  bool overdue_start = false;
  double hours = 0.0;
  std::int64_t progress_pct = 0;
  std::int64_t importance = 0;
  OptText importance_reason;
  OptText effort_source;
  OptText effort_confidence;
  std::string status;
  bool judged = false;
  bool oversized = false;
  std::optional<AmendBadge> amend_badge;
  OptText flag_text;
  OptText merge_text;
  OptText conflict_text;
  std::string why;
  std::string urgency;
};

struct RowGroup {
  std::string label;
  std::int64_t count = 0;
  double hours = 0.0;
  std::vector<SurfaceRow> rows;
};

struct AmendmentRow {
  std::string target_title;
  OptText due_move;
  bool stale = false;
  std::string proposal_path;
  std::int64_t age_days = 0;
  std::string urgency;
};

struct MustDo {
  std::vector<RowGroup> groups;
  std::int64_t total_count = 0;
  double total_hours = 0.0;
  std::vector<AmendmentRow> amendments;
  OptText empty_text;
};

struct CommitmentHours {
  std::string name;
  double hours = 0.0;
};

struct RecommendedRow {
  SurfaceRow row;
  double take_hours = 0.0;
  double of_hours = 0.0;
  std::string why;
};

struct Recommended {
  std::vector<CommitmentHours> commitments;
  std::vector<RecommendedRow> rows;
  double spare_hours = 0.0;
  OptText empty_text;
};

struct ListPanel {
  std::string horizon;
  std::int64_t count = 0;
  double hours = 0.0;
  std::vector<SurfaceRow> rows;
  std::vector<std::string> unreadable;
  OptText empty_text;
};

struct BlockTake {
  std::string title;
  double hours = 0.0;
  double of_hours = 0.0;
};

struct DayBlock {
  std::string start;
  std::string end;
  std::string kind;
  std::string label;
  double hours = 0.0;
  std::vector<BlockTake> takes;
};

struct TheDay {
  std::vector<std::string> all_day;
  std::vector<OptText> all_day_uids;  // omitted when empty
  std::vector<CommitmentHours> commitments;
  double commitments_hours = 0.0;
  std::vector<DayBlock> blocks;
  double open_hours = 0.0;
  OptText empty_text;
};

struct DecisionCard {
  std::string id;
  std::string slug;
  std::string title;
  std::string kind;
  OptText source_uid;
  OptText first_proposed_at;
  std::int64_t age_days = 0;
  OptText urgency;
  std::string why;
  OptText expires;
  OptText snooze_until;
  OptText target;
  JsonValue changes;
  OptText from;       // omitted when absent
  OptText mail_date;  // omitted when absent
  OptText evidence;   // omitted when absent
};

struct Decisions {
  std::vector<DecisionCard> cards;
  std::int64_t pending = 0;
  std::int64_t oldest_days = 0;
  std::int64_t budget_total = 0;
  std::int64_t budget_used = 0;
  std::int64_t budget_remaining = 0;
  std::int64_t deferred = 0;
  std::int64_t awaiting_calendar = 0;
  std::int64_t events_in_digest = 0;
  std::int64_t hidden_amendments = 0;
  OptText empty_text;
};

struct AheadDay {
  std::string date;
  std::string weekday;
  double hours = 0.0;
  std::int64_t items = 0;
  bool weekend = false;
};

struct Ahead {
  std::vector<AheadDay> buckets;
  AheadDay peak;
  std::vector<std::string> clear_days;
  double undated_hours = 0.0;
  std::string takeaway;
};

struct ComingUpItem {
  std::string uid;
  std::string title;
  std::string start;
  std::string when;
  std::string location;
  std::string organizer;
  bool accepted = false;  // written only when true
  OptText provenance;     // omitted when absent
};

struct InfoRow {
  std::string id;
  std::string title;
  std::string kind;
  OptText close_key;
  OptText expires;
  OptText opened_at;
  std::string path;
};

struct ClosedRow {
  OptText id;
  std::string title;
  std::string mark;
  std::string when;
  std::string path;
};

struct RunRow {
  std::string run_id;
  std::string runner;
  OptText started;
  OptText ended;
  std::string result;
  std::string summary;
};

struct ExpectedRun {
  std::string runner;
  std::string due;
  std::string status;
};

struct RunsPanel {
  std::vector<RunRow> recent;
  std::vector<ExpectedRun> expected;
  std::int64_t warn_count = 0;
  OptText empty_text;
  std::vector<std::string> warnings;
};

struct SourceRow {
  std::string id;
  std::string title;
  std::string text;
  OptText since;
  OptText close_key;
  std::string path;
};

struct IssueRow {
  std::string id;
  std::string title;
  std::vector<std::string> categories;
  OptText target;
  OptText opened_at;
  std::string path;
};

struct IssuesPanel {
  std::int64_t open_count = 0;
  std::vector<SourceRow> sources;  // omitted when empty
  std::vector<IssueRow> rows;
  OptText empty_text;
};

struct NavCount {
  std::int64_t count = 0;
  double hours = 0.0;
};

struct NavCounts {
  NavCount today, overdue, week, later, undated, all, decisions, good_to_know, issues, runs_warn;
};

struct EmptyTexts {
  bool active = false;
  OptText must_do;
  OptText recommended;
  OptText the_day;
  std::string gauge;
};

struct FixedTexts {
  std::string coming_up;
  std::string info;
  std::string closed;
  std::string offline;
};

struct MovedCounts {
  std::int64_t morning = 0;
  std::int64_t afternoon = 0;
  std::int64_t evening = 0;
};

struct Moved {
  MovedCounts to;
  std::int64_t dropped = 0;
  std::string text;
};

struct GradeEntry {
  std::string title;
  OptText category;
  std::optional<double> score;
  std::optional<double> possible;
  std::optional<double> pct;
  std::string status;
  OptText due;
  bool counts = true;
};

struct GradeRow {
  std::string course;
  std::string title;
  std::optional<double> pct;
  std::string basis;
  OptText letter;
  OptText family;
  double earned = 0.0;
  double possible = 0.0;
  std::int64_t graded = 0;
  std::int64_t items = 0;
  std::int64_t pending = 0;
  OptText fetched_at;
  std::vector<GradeEntry> entries;
};

struct Surface {
  std::int64_t schema = 1;
  std::string view;
  std::string today;
  std::string now;
  std::string revision;
  Topline topline;
  Delta delta;
  Verdict verdict;
  Meter meter;
  Gauge gauge;
  MustDo must_do;
  Recommended recommended;
  std::optional<ListPanel> list;  // null outside the list views
  TheDay the_day;
  Decisions decisions;
  Ahead ahead;
  std::vector<ComingUpItem> coming_up;
  std::vector<InfoRow> good_to_know;
  std::vector<ClosedRow> closed_this_week;
  RunsPanel runs_panel;
  IssuesPanel issues_panel;
  NavCounts nav_counts;
  EmptyTexts empty;
  FixedTexts texts;
  std::vector<std::string> unreadable;
  std::optional<Moved> moved;    // omitted when absent
  std::vector<GradeRow> grades;  // omitted when empty
  std::vector<std::string> warnings;
};

// The document as a JSON value, key by key. Texts that are not valid UTF-8 (note texts reach
// the app's page) have each ill-formed part replaced by U+FFFD first.
JsonValue surface_to_json(const Surface& surface);
// The same value without `now` and `revision`, as canonical JSON: the text the revision hashes.
std::string surface_revision_text(const Surface& surface);
// The first 6 bytes of the SHA-1 of that text, as 12 lowercase hexadecimal digits.
std::string surface_revision(const Surface& surface);
// The document's canonical JSON with its revision, which it sets: what surface_to_json with
// surface_revision give, for the price of one.
std::string surface_document(Surface& surface);

}  // namespace brisol::console
