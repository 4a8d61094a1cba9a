/*
 * Turns a filled Surface into its JSON document and derives its revision, twelve hex digits taken
 * from a digest of the content. Small converters build a JSON value per panel; the panels that
 * hold task rows also have writers that append canonical text directly. surface_document combines
 * both: it renders every top-level member once, sorts the members by key, digests them without now
 * and revision, stores the result in the surface and joins the full text. surface_to_json and
 * surface_revision use the value route alone, so both routes have to agree byte for byte or one
 * surface gets two revisions.
 */
#include "console/surface_model.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "text/canonical_json.hpp"
#include "text/digest.hpp"
#include "text/enum_texts.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace brisol::console {

namespace {

// Read in both directions, by view_name and by parse_view, so a name that is printed is also the
// one that is accepted. The hyphens in "good-to-know" belong to the view name; the JSON keys of
// the same panel use underscores.
constexpr EnumTexts<SurfaceView, 9> kViewNames = {{{SurfaceView::Today, "today"},
                                                   {SurfaceView::Overdue, "overdue"},
                                                   {SurfaceView::Week, "week"},
                                                   {SurfaceView::Later, "later"},
                                                   {SurfaceView::All, "all"},
                                                   {SurfaceView::Decisions, "decisions"},
                                                   {SurfaceView::GoodToKnow, "good-to-know"},
                                                   {SurfaceView::Issues, "issues"},
                                                   {SurfaceView::Runs, "runs"}}};

// Builders of the JSON value; every text goes through `text` so no ill-formed byte reaches it.
JsonValue text(std::string_view s) {
  if (is_valid_utf8(s)) return JsonValue(std::string(s));
  // Ill-formed input is repaired rather than refused, so one bad byte in a title does not cost the
  // whole document.
  return JsonValue(utf8_lossy(s));
}
// An absent text becomes null and its key stays in the object. The members that are left out
// entirely when absent are added with a separate if in their converters.
JsonValue opt_text(const OptText& s) { return s ? text(*s) : JsonValue(nullptr); }
JsonValue integer(std::int64_t n) { return JsonValue(n); }
// Non-finite floats print as null through the canonical writer; the key stays.
JsonValue number(double x) { return JsonValue(x); }
JsonValue opt_number(const std::optional<double>& x) { return x ? number(*x) : JsonValue(nullptr); }
JsonValue texts(const std::vector<std::string>& items) {
  JsonValue out = JsonValue::array();
  for (const auto& s : items) out.push_back(text(s));
  return out;
}
// A copied JSON value; texts inside it are cleaned the same way (values copied from the journal
// or a card may hold any bytes).
JsonValue copied(const JsonValue& v) {
  // Recurses through arrays and objects, since a bad byte may sit at any depth of a copied value.
  if (v.is_string()) return text(v.get_ref<const std::string&>());
  if (v.is_array()) {
    JsonValue out = JsonValue::array();
    for (const auto& item : v) out.push_back(copied(item));
    return out;
  }
  if (v.is_object()) {
    JsonValue out = JsonValue::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      // Keys are cleaned as well as values. If two keys become equal after cleaning, the
      // assignment lets the later one replace the earlier, so the result may have fewer members
      // than the input.
      out[is_valid_utf8(key) ? key : utf8_lossy(key)] = copied(it.value());
    }
    return out;
  }
  // Numbers, booleans and null hold no text and pass through as they are.
  return v;
}
template <class T, class F>
JsonValue list_of(const std::vector<T>& items, F convert) {
  // Starting from an explicit array makes an empty vector print as [] and not as null. The order
  // of the items is kept.
  JsonValue out = JsonValue::array();
  for (const auto& item : items) out.push_back(convert(item));
  return out;
}

JsonValue topline_json(const Topline& t) {
  // A braced list of pairs that each start with a string becomes a JSON object. The order written
  // here has no effect on the document, because the canonical text puts the keys in byte order.
  return {{"date", text(t.date)},
          {"runway_days", number(t.runway_days)},
          {"status_word", text(t.status_word)},
          {"active", integer(t.active)},
          {"generated_at", opt_text(t.generated_at)},
          {"generated_by", opt_text(t.generated_by)},
          {"engine_build", opt_text(t.engine_build)}};
}

JsonValue delta_record_json(const DeltaRecord& r) {
  // The old and new values can be any JSON, so they go through copied instead of text; the other
  // members are plain or optional texts.
  return {{"ts", text(r.ts)},           {"op", text(r.op)},
          {"field", opt_text(r.field)}, {"path", text(r.path)},
          {"id", opt_text(r.id)},       {"actor", text(r.actor)},
          {"via", text(r.via)},         {"old", copied(r.old_value)},
          {"new", copied(r.new_value)}, {"run_id", opt_text(r.run_id)},
          {"text", text(r.text)}};
}

JsonValue delta_json(const Delta& d) {
  return {{"since", opt_text(d.since)},
          {"since_kind", text(d.since_kind)},
          {"summary", text(d.summary)},
          {"records", list_of(d.records, delta_record_json)},
          {"truncated", d.truncated}};
}

JsonValue verdict_json(const Verdict& v) {
  return {{"runway_days", number(v.runway_days)},
          {"word", text(v.word)},
          {"headline", text(v.headline)},
          {"lede", text(v.lede)},
          {"must_hours", number(v.must_hours)},
          {"capacity_hours", number(v.capacity_hours)},
          {"template_hours", number(v.template_hours)},
          {"calendar_hours", number(v.calendar_hours)},
          {"active", integer(v.active)},
          {"capacity_text", text(v.capacity_text)},
          {"overflow_sentence", opt_text(v.overflow_sentence)}};
}

JsonValue meter_json(const Meter& m) {
  return {
      {"block_minutes", integer(m.block_minutes)},
      {"fit_blocks", integer(m.fit_blocks)},
      {"spill_blocks", integer(m.spill_blocks)},
      {"capped", integer(m.capped)},
      {"spill_hours", number(m.spill_hours)},
      {"spill_items",
       list_of(m.spill_items,
               [](const SpillItem& s) -> JsonValue {
                 // The declared return type is needed: a lambda cannot deduce a type from a braced
                 // list.
                 return {{"id", text(s.id)}, {"title", text(s.title)}, {"hours", number(s.hours)}};
               })},
      {"capacity_text", text(m.capacity_text)}};
}

JsonValue gauge_json(const Gauge& g) {
  return {{"points", list_of(g.points,
                             [](const GaugePoint& p) -> JsonValue {
                               // The runway is written as an integer in a gauge point, while
                               // topline and verdict write theirs as a floating-point number.
                               return {{"date", text(p.date)},
                                       {"runway_days", integer(p.runway_days)},
                                       {"deficit_hours", number(p.deficit_hours)},
                                       {"must_count", integer(p.must_count)}};
                             })},
          {"direction", text(g.direction)}};
}

JsonValue badge_json(const AmendBadge& b) {
  return {{"fields", texts(b.fields)},
          {"proposal", text(b.proposal)},
          {"urgency", text(b.urgency)},
          {"age_days", integer(b.age_days)},
          {"sentence", text(b.sentence)}};
}

JsonValue row_json(const SurfaceRow& r) {
  // The same members are written a second time by append_row_text. A member added, renamed or
  // given another form here must change there too, otherwise surface_revision and surface_document
  // digest different texts for the same surface.
  return {{"id", text(r.id)},
          {"slug", text(r.slug)},
          {"title", text(r.title)},
          {"course", opt_text(r.course)},
          {"source_tag", text(r.source_tag)},
          {"due", opt_text(r.due)},
          {"due_short", opt_text(r.due_short)},
          {"start_by", opt_text(r.start_by)},
          {"slack_days", opt_number(r.slack_days)},
          {"overdue_start", r.overdue_start},
          {"hours", number(r.hours)},
          {"progress_pct", integer(r.progress_pct)},
          {"importance", integer(r.importance)},
          {"importance_reason", opt_text(r.importance_reason)},
          {"effort_source", opt_text(r.effort_source)},
          {"effort_confidence", opt_text(r.effort_confidence)},
          {"status", text(r.status)},
          {"judged", r.judged},
          {"oversized", r.oversized},
          {"amend_badge", r.amend_badge ? badge_json(*r.amend_badge) : JsonValue(nullptr)},
          {"flag_text", opt_text(r.flag_text)},
          {"merge_text", opt_text(r.merge_text)},
          {"conflict_text", opt_text(r.conflict_text)},
          {"why", text(r.why)},
          {"urgency", text(r.urgency)}};
}

JsonValue rows_json(const std::vector<SurfaceRow>& rows) { return list_of(rows, row_json); }

JsonValue must_do_amendments_json(const std::vector<AmendmentRow>& amendments) {
  // Used by must_do_json and by append_must_do_text alike, so the amendments have one definition
  // and cannot differ between the two routes.
  return list_of(amendments, [](const AmendmentRow& a) -> JsonValue {
    return {{"target_title", text(a.target_title)},
            {"due_move", opt_text(a.due_move)},
            {"stale", a.stale},
            {"proposal_path", text(a.proposal_path)},
            {"age_days", integer(a.age_days)},
            {"urgency", text(a.urgency)}};
  });
}

JsonValue must_do_json(const MustDo& m) {
  // The value form of the panel, with append_must_do_text as its text twin. Groups hold their rows
  // nested, so a change to a group's members has to be made in both.
  return {{"groups", list_of(m.groups,
                             [](const RowGroup& g) -> JsonValue {
                               return {{"label", text(g.label)},
                                       {"count", integer(g.count)},
                                       {"hours", number(g.hours)},
                                       {"rows", rows_json(g.rows)}};
                             })},
          {"total_count", integer(m.total_count)},
          {"total_hours", number(m.total_hours)},
          {"amendments", must_do_amendments_json(m.amendments)},
          {"empty_text", opt_text(m.empty_text)}};
}

JsonValue commitment_hours_json(const CommitmentHours& c) {
  return {{"name", text(c.name)}, {"hours", number(c.hours)}};
}

JsonValue recommended_json(const Recommended& r) {
  // The outer row wraps a full task row under "row" and adds its own "why", which is separate from
  // the "why" inside the task row. append_recommended_text writes the same shape.
  return {{"commitments", list_of(r.commitments, commitment_hours_json)},
          {"rows", list_of(r.rows,
                           [](const RecommendedRow& row) -> JsonValue {
                             return {{"row", row_json(row.row)},
                                     {"take_hours", number(row.take_hours)},
                                     {"of_hours", number(row.of_hours)},
                                     {"why", text(row.why)}};
                           })},
          {"spare_hours", number(r.spare_hours)},
          {"empty_text", opt_text(r.empty_text)}};
}

JsonValue list_json(const ListPanel& l) {
  return {{"horizon", text(l.horizon)},        {"count", integer(l.count)},
          {"hours", number(l.hours)},          {"rows", rows_json(l.rows)},
          {"unreadable", texts(l.unreadable)}, {"empty_text", opt_text(l.empty_text)}};
}

// The task rows are most of a page (every active task on a list view): their panels are written
// as canonical JSON straight from the rows, not built as a value first. Each object's members go
// in the byte order of their keys, with canonical_json's separators and number forms; the test
// holds these texts to canonical_json of the values above.
class ObjectText {
 public:
  // The opening brace is written on construction and the closing one on destruction, so the scope
  // of the variable is the extent of the object. The string is held by reference and must outlive
  // it.
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectText() { out_ += '}'; }
  // A copy would write a second closing brace into the same string when it is destroyed.
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // The member's key; its value is written next, into `out`.
  std::string& key(std::string_view key) {
    // The separator goes before a member and not after it, so the last member needs no special
    // case and an object without members ends up as {}.
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += '"';
    out_ += key;  // plain ASCII names: nothing to escape
    out_ += "\": ";
    return out_;
  }
  // key runs first, as an argument, and has appended the name and colon by the time put_text
  // appends the value to the same string.
  void text(std::string_view key_name, std::string_view s) { put_text(key(key_name), s); }
  void opt_text(std::string_view key_name, const OptText& s) {
    std::string& out = key(key_name);
    if (s) {
      put_text(out, *s);
    } else {
      out += "null";
    }
  }
  void number(std::string_view key_name, double x) { put_number(key(key_name), x); }
  // The key is written in both cases and null stands for the absent number, matching opt_number of
  // the value route.
  void opt_number(std::string_view key_name, const std::optional<double>& x) {
    std::string& out = key(key_name);
    if (x) {
      put_number(out, *x);
    } else {
      out += "null";
    }
  }
  void integer(std::string_view key_name, std::int64_t n) {
    std::string& out = key(key_name);
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its returned pointer is the end of the digits.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  }
  void boolean(std::string_view key_name, bool b) { key(key_name) += b ? "true" : "false"; }
  // The bridge for members that are still built as a value, such as the amend badge; it gives them
  // the canonical form inside text written by hand.
  void value(std::string_view key_name, const JsonValue& v) {
    append_canonical_json(key(key_name), v);
  }

  static void put_text(std::string& out, std::string_view s) {
    // The same test and repair as the free function text; both routes must clean a string alike to
    // give the same bytes.
    if (is_valid_utf8(s)) {
      append_canonical_json_text(out, s);
    } else {
      append_canonical_json_text(out, utf8_lossy(s));
    }
  }
  static void put_number(std::string& out, double x) {
    // JSON has no form for infinity or NaN, so they are written as null.
    out += std::isfinite(x) ? float_number_text(x) : "null";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes the items with canonical separators: two items give [a, b] and an empty vector gives [].
// The write callback must append exactly one JSON value, because the commas are placed around the
// calls without looking at what was written.
template <class T, class F>
void append_list_text(std::string& out, const std::vector<T>& items, F write) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    write(out, item);
  }
  out += ']';
}

void append_row_text(std::string& out, const SurfaceRow& r) {
  // Nothing sorts these members, so the calls themselves must stand in byte order of the keys. A
  // key that begins another comes before it, as due before due_short and importance before
  // importance_reason. A new member has to be put in its sorted place, not at the end.
  ObjectText o(out);
  if (r.amend_badge) {
    // The badge is small, so it is built as a value and shares badge_json with the other route;
    // without a badge the key stays with null.
    o.value("amend_badge", badge_json(*r.amend_badge));
  } else {
    o.key("amend_badge") += "null";
  }
  o.opt_text("conflict_text", r.conflict_text);
  o.opt_text("course", r.course);
  o.opt_text("due", r.due);
  o.opt_text("due_short", r.due_short);
  o.opt_text("effort_confidence", r.effort_confidence);
  o.opt_text("effort_source", r.effort_source);
  o.opt_text("flag_text", r.flag_text);
  o.number("hours", r.hours);
  o.text("id", r.id);
  o.integer("importance", r.importance);
  o.opt_text("importance_reason", r.importance_reason);
  o.boolean("judged", r.judged);
  o.opt_text("merge_text", r.merge_text);
  o.boolean("overdue_start", r.overdue_start);
  o.boolean("oversized", r.oversized);
  o.integer("progress_pct", r.progress_pct);
  o.opt_number("slack_days", r.slack_days);
  o.text("slug", r.slug);
  o.text("source_tag", r.source_tag);
  o.opt_text("start_by", r.start_by);
  o.text("status", r.status);
  o.text("title", r.title);
  o.text("urgency", r.urgency);
  o.text("why", r.why);
}

void append_rows_text(std::string& out, const std::vector<SurfaceRow>& rows) {
  append_list_text(out, rows, append_row_text);
}

void append_must_do_text(std::string& out, const MustDo& m) {
  ObjectText o(out);
  o.value("amendments", must_do_amendments_json(m.amendments));
  o.opt_text("empty_text", m.empty_text);
  // The key has been written by the time the list opens. Inside the callback the group object
  // closes when the lambda returns, so its brace is in place before append_list_text adds the next
  // comma.
  append_list_text(o.key("groups"), m.groups, [](std::string& out, const RowGroup& g) {
    ObjectText group(out);
    group.integer("count", g.count);
    group.number("hours", g.hours);
    group.text("label", g.label);
    append_rows_text(group.key("rows"), g.rows);
  });
  o.integer("total_count", m.total_count);
  o.number("total_hours", m.total_hours);
}

void append_recommended_text(std::string& out, const Recommended& r) {
  ObjectText o(out);
  o.value("commitments", list_of(r.commitments, commitment_hours_json));
  o.opt_text("empty_text", r.empty_text);
  append_list_text(o.key("rows"), r.rows, [](std::string& out, const RecommendedRow& row) {
    ObjectText item(out);
    item.number("of_hours", row.of_hours);
    // append_row_text opens and closes its own object, so the row is complete before take_hours is
    // appended to the outer item.
    append_row_text(item.key("row"), row.row);
    item.number("take_hours", row.take_hours);
    item.text("why", row.why);
  });
  o.number("spare_hours", r.spare_hours);
}

void append_list_panel_text(std::string& out, const ListPanel& l) {
  ObjectText o(out);
  // Members stand in byte order as in append_row_text, which is why the order here differs from
  // list_json.
  o.integer("count", l.count);
  o.opt_text("empty_text", l.empty_text);
  o.text("horizon", l.horizon);
  o.number("hours", l.hours);
  append_rows_text(o.key("rows"), l.rows);
  o.value("unreadable", texts(l.unreadable));
}

JsonValue the_day_json(const TheDay& d) {
  JsonValue out = {
      {"all_day", texts(d.all_day)},
      {"commitments", list_of(d.commitments, commitment_hours_json)},
      {"commitments_hours", number(d.commitments_hours)},
      {"blocks", list_of(d.blocks,
                         [](const DayBlock& b) -> JsonValue {
                           return {{"start", text(b.start)},
                                   {"end", text(b.end)},
                                   {"kind", text(b.kind)},
                                   {"label", text(b.label)},
                                   {"hours", number(b.hours)},
                                   {"takes", list_of(b.takes, [](const BlockTake& t) -> JsonValue {
                                      // A take has two figures, hours and of_hours, the same
                                      // pairing that a recommended row has with take_hours and
                                      // of_hours.
                                      return {{"title", text(t.title)},
                                              {"hours", number(t.hours)},
                                              {"of_hours", number(t.of_hours)}};
                                    })}};
                         })},
      {"open_hours", number(d.open_hours)},
      {"empty_text", opt_text(d.empty_text)}};
  // The key is present only when there is at least one entry. An entry without a uid becomes null
  // instead of being skipped, so the positions in the list are kept.
  if (!d.all_day_uids.empty()) out["all_day_uids"] = list_of(d.all_day_uids, opt_text);
  return out;
}

JsonValue decision_card_json(const DecisionCard& c) {
  JsonValue out = {{"id", text(c.id)},
                   {"slug", text(c.slug)},
                   {"title", text(c.title)},
                   {"kind", text(c.kind)},
                   {"source_uid", opt_text(c.source_uid)},
                   {"first_proposed_at", opt_text(c.first_proposed_at)},
                   {"age_days", integer(c.age_days)},
                   {"urgency", opt_text(c.urgency)},
                   {"why", text(c.why)},
                   {"expires", opt_text(c.expires)},
                   {"snooze_until", opt_text(c.snooze_until)},
                   {"target", opt_text(c.target)},
                   {"changes", copied(c.changes)}};
  // These three keys are missing from the object when the card has no such value, unlike
  // source_uid or target, which print as null. A reader has to test for the key.
  if (c.from) out["from"] = text(*c.from);
  if (c.mail_date) out["mail_date"] = text(*c.mail_date);
  if (c.evidence) out["evidence"] = text(*c.evidence);
  return out;
}

JsonValue decisions_json(const Decisions& d) {
  return {{"cards", list_of(d.cards, decision_card_json)},
          {"pending", integer(d.pending)},
          {"oldest_days", integer(d.oldest_days)},
          {"budget_total", integer(d.budget_total)},
          {"budget_used", integer(d.budget_used)},
          {"budget_remaining", integer(d.budget_remaining)},
          {"deferred", integer(d.deferred)},
          {"awaiting_calendar", integer(d.awaiting_calendar)},
          {"events_in_digest", integer(d.events_in_digest)},
          {"hidden_amendments", integer(d.hidden_amendments)},
          {"empty_text", opt_text(d.empty_text)}};
}

JsonValue ahead_day_json(const AheadDay& a) {
  return {{"date", text(a.date)},
          {"weekday", text(a.weekday)},
          {"hours", number(a.hours)},
          {"items", integer(a.items)},
          {"weekend", a.weekend}};
}

JsonValue ahead_json(const Ahead& a) {
  // The peak day has the shape of a bucket, so one converter serves both and a new day member
  // appears in both places.
  return {{"buckets", list_of(a.buckets, ahead_day_json)},
          {"peak", ahead_day_json(a.peak)},
          {"clear_days", texts(a.clear_days)},
          {"undated_hours", number(a.undated_hours)},
          {"takeaway", text(a.takeaway)}};
}

JsonValue coming_up_json(const ComingUpItem& c) {
  JsonValue out = {{"uid", text(c.uid)},           {"title", text(c.title)},
                   {"start", text(c.start)},       {"when", text(c.when)},
                   {"location", text(c.location)}, {"organizer", text(c.organizer)}};
  // Written only when true: a missing "accepted" means false. An entry that is not accepted
  // therefore keeps the same bytes as if the member did not exist.
  if (c.accepted) out["accepted"] = true;
  if (c.provenance) out["provenance"] = text(*c.provenance);
  return out;
}

JsonValue info_row_json(const InfoRow& r) {
  return {{"id", text(r.id)},
          {"title", text(r.title)},
          {"kind", text(r.kind)},
          {"close_key", opt_text(r.close_key)},
          {"expires", opt_text(r.expires)},
          {"opened_at", opt_text(r.opened_at)},
          {"path", text(r.path)}};
}

JsonValue closed_row_json(const ClosedRow& r) {
  // The id is optional in this row and may be null, while the path is always a text.
  return {{"id", opt_text(r.id)},
          {"title", text(r.title)},
          {"mark", text(r.mark)},
          {"when", text(r.when)},
          {"path", text(r.path)}};
}

JsonValue runs_panel_json(const RunsPanel& r) {
  return {
      {"recent", list_of(r.recent,
                         [](const RunRow& row) -> JsonValue {
                           return {
                               {"run_id", text(row.run_id)},       {"runner", text(row.runner)},
                               {"started", opt_text(row.started)}, {"ended", opt_text(row.ended)},
                               {"result", text(row.result)},       {"summary", text(row.summary)}};
                         })},
      {"expected",
       list_of(
           r.expected,
           [](const ExpectedRun& e) -> JsonValue {
             return {{"runner", text(e.runner)}, {"due", text(e.due)}, {"status", text(e.status)}};
           })},
      {"warn_count", integer(r.warn_count)},
      {"empty_text", opt_text(r.empty_text)},
      {"warnings", texts(r.warnings)}};
}

JsonValue issues_panel_json(const IssuesPanel& p) {
  JsonValue out = {{"open_count", integer(p.open_count)},
                   {"rows", list_of(p.rows,
                                    [](const IssueRow& r) -> JsonValue {
                                      return {{"id", text(r.id)},
                                              {"title", text(r.title)},
                                              {"categories", texts(r.categories)},
                                              {"target", opt_text(r.target)},
                                              {"opened_at", opt_text(r.opened_at)},
                                              {"path", text(r.path)}};
                                    })},
                   {"empty_text", opt_text(p.empty_text)}};
  // Left out when empty, so a surface without source rows has no "sources" key at all, in contrast
  // to "rows", which prints as [].
  if (!p.sources.empty()) {
    out["sources"] = list_of(p.sources, [](const SourceRow& s) -> JsonValue {
      return {{"id", text(s.id)},
              {"title", text(s.title)},
              {"text", text(s.text)},
              {"since", opt_text(s.since)},
              {"close_key", opt_text(s.close_key)},
              {"path", text(s.path)}};
    });
  }
  return out;
}

JsonValue nav_count_json(const NavCount& n) {
  return {{"count", integer(n.count)}, {"hours", number(n.hours)}};
}

JsonValue nav_counts_json(const NavCounts& n) {
  // Each entry pairs a count with hours, whichever view it belongs to, so all of them can be read
  // the same way.
  return {
      {"today", nav_count_json(n.today)},         {"overdue", nav_count_json(n.overdue)},
      {"week", nav_count_json(n.week)},           {"later", nav_count_json(n.later)},
      {"undated", nav_count_json(n.undated)},     {"all", nav_count_json(n.all)},
      {"decisions", nav_count_json(n.decisions)}, {"good_to_know", nav_count_json(n.good_to_know)},
      {"issues", nav_count_json(n.issues)},       {"runs_warn", nav_count_json(n.runs_warn)}};
}

JsonValue grade_row_json(const GradeRow& g) {
  return {{"course", text(g.course)},
          {"title", text(g.title)},
          {"pct", opt_number(g.pct)},
          {"basis", text(g.basis)},
          {"letter", opt_text(g.letter)},
          {"family", opt_text(g.family)},
          {"earned", number(g.earned)},
          {"possible", number(g.possible)},
          {"graded", integer(g.graded)},
          {"items", integer(g.items)},
          {"pending", integer(g.pending)},
          {"fetched_at", opt_text(g.fetched_at)},
          {"entries", list_of(g.entries, [](const GradeEntry& e) -> JsonValue {
             return {{"title", text(e.title)},       {"category", opt_text(e.category)},
                     {"score", opt_number(e.score)}, {"possible", opt_number(e.possible)},
                     {"pct", opt_number(e.pct)},     {"status", text(e.status)},
                     {"due", opt_text(e.due)},       {"counts", e.counts}};
           })}};
}

}  // namespace

std::string_view view_name(SurfaceView view) { return text_of(kViewNames, view); }

std::optional<SurfaceView> parse_view(std::string_view name) {
  // Uses the table of view_name, so the spelling has to be the one listed there.
  return parse_with(kViewNames, name);
}

bool is_list_view(SurfaceView view) {
  // The four views that show a list of task rows; Today is not among them, though it too is made
  // of task rows.
  return view == SurfaceView::Overdue || view == SurfaceView::Week || view == SurfaceView::Later ||
         view == SurfaceView::All;
}

namespace {

// The document's value; without the row panels (must_do, recommended, list) when `row_panels` is
// false, for a writer that writes them itself.
JsonValue surface_value(const Surface& s, bool row_panels) {
  // The revision put in here is whatever the surface holds at the time of the call.
  // surface_document replaces that member's text once the digest is known.
  JsonValue out = {{"schema", integer(s.schema)},
                   {"view", text(s.view)},
                   {"today", text(s.today)},
                   {"now", text(s.now)},
                   {"revision", text(s.revision)},
                   {"topline", topline_json(s.topline)},
                   {"delta", delta_json(s.delta)},
                   {"verdict", verdict_json(s.verdict)},
                   {"meter", meter_json(s.meter)},
                   {"gauge", gauge_json(s.gauge)},
                   {"the_day", the_day_json(s.the_day)},
                   {"decisions", decisions_json(s.decisions)},
                   {"ahead", ahead_json(s.ahead)},
                   {"coming_up", list_of(s.coming_up, coming_up_json)},
                   {"good_to_know", list_of(s.good_to_know, info_row_json)},
                   {"closed_this_week", list_of(s.closed_this_week, closed_row_json)},
                   {"runs_panel", runs_panel_json(s.runs_panel)},
                   {"issues_panel", issues_panel_json(s.issues_panel)},
                   {"nav_counts", nav_counts_json(s.nav_counts)},
                   {"empty",
                    {{"active", s.empty.active},
                     {"must_do", opt_text(s.empty.must_do)},
                     {"recommended", opt_text(s.empty.recommended)},
                     {"the_day", opt_text(s.empty.the_day)},
                     {"gauge", text(s.empty.gauge)}}},
                   {"texts",
                    {{"coming_up", text(s.texts.coming_up)},
                     {"info", text(s.texts.info)},
                     {"closed", text(s.texts.closed)},
                     {"offline", text(s.texts.offline)}}},
                   {"unreadable", texts(s.unreadable)},
                   {"warnings", texts(s.warnings)}};
  // The member appears only when a comparison was made; without one the key is absent and not
  // null.
  if (s.moved) {
    out["moved"] = {{"to",
                     {{"morning", integer(s.moved->to.morning)},
                      {"afternoon", integer(s.moved->to.afternoon)},
                      {"evening", integer(s.moved->to.evening)}}},
                    {"dropped", integer(s.moved->dropped)},
                    {"text", text(s.moved->text)}};
  }
  if (!s.grades.empty()) out["grades"] = list_of(s.grades, grade_row_json);
  // When the caller writes these three itself they must be absent here, or the document would
  // contain the same key twice. With no list panel the "list" key still appears, as null.
  if (row_panels) {
    out["must_do"] = must_do_json(s.must_do);
    out["recommended"] = recommended_json(s.recommended);
    out["list"] = s.list ? list_json(*s.list) : JsonValue(nullptr);
  }
  return out;
}

}  // namespace

JsonValue surface_to_json(const Surface& s) { return surface_value(s, true); }

std::string surface_revision_text(const Surface& surface) {
  JsonValue value = surface_to_json(surface);
  if (value.is_object()) {
    // Two builds of the same content at different minutes must give the same revision, so the time
    // is taken out. The revision goes too, since a digest cannot cover its own result.
    value.erase("now");
    value.erase("revision");
  }
  return canonical_json(value);
}

namespace {

std::string revision_of(std::string_view revision_text) {
  // The first six bytes of the digest become twelve hex digits, the high half of a byte before the
  // low half: 0xA3 gives "a3".
  const auto digest = sha1_digest(revision_text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string surface_revision(const Surface& surface) {
  // Leaves the surface unchanged and builds the whole value to get the digest. surface_document
  // reaches the same result from texts it needs anyway.
  return revision_of(surface_revision_text(surface));
}

std::string surface_document(Surface& surface) {
  // The canonical text of an object is its members' texts in key order between braces: each
  // member is written once, and the revision text is the same members less two.
  const JsonValue value = surface_value(surface, false);
  struct Member {
    // A view into the keys of `value`, or into a string literal for the three row panels. `value`
    // must therefore stay alive and unchanged while the members are in use.
    std::string_view key;
    std::string text;
  };
  std::vector<Member> members;
  // Room for the three row panels added below, so the vector does not have to move its texts.
  members.reserve(value.size() + 3);
  for (const auto& [key, item] : value.items()) {
    Member& m = members.emplace_back(Member{key, {}});
    append_canonical_json_text(m.text, key);
    m.text += ": ";
    append_canonical_json(m.text, item);
  }
  // The panels are appended at the end, out of order; the sort that follows brings them to their
  // places.
  const auto add = [&members](std::string_view key, const auto& write) {
    Member& m = members.emplace_back(Member{key, {}});
    append_canonical_json_text(m.text, key);
    m.text += ": ";
    write(m.text);
  };
  add("must_do", [&](std::string& out) { append_must_do_text(out, surface.must_do); });
  add("recommended", [&](std::string& out) { append_recommended_text(out, surface.recommended); });
  add("list", [&](std::string& out) {
    if (surface.list) {
      append_list_panel_text(out, *surface.list);
    } else {
      out += "null";
    }
  });
  // Canonical order: keys by their bytes (all of them ASCII names).
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  // Joins the members in their present order, so it has to run after the sort. With whole set to
  // false it gives the text that surface_revision_text gives for the same surface.
  const auto join = [&members](bool whole) {
    std::string out = "{";
    bool first = true;
    for (const Member& m : members) {
      // Skipping comes before the separator, so a dropped member leaves no stray comma:
      // nav_counts, now, recommended becomes nav_counts, recommended with one ", " between them.
      if (!whole && (m.key == "now" || m.key == "revision")) continue;
      if (!first) out += ", ";
      first = false;
      out += m.text;
    }
    out += '}';
    return out;
  };
  // The digest is taken first, from a text without the revision, and stored in the caller's
  // surface; this is why the function takes the surface as non-const.
  surface.revision = revision_of(join(false));
  // The revision member was rendered with the old value and is now written again. Its key is the
  // same, so the sorted order still holds and no other text is touched.
  for (Member& m : members) {
    if (m.key != "revision") continue;
    m.text.clear();
    append_canonical_json_text(m.text, m.key);
    m.text += ": ";
    append_canonical_json_text(m.text, surface.revision);
  }
  return join(true);
}

}  // namespace brisol::console
