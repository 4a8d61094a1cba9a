#include "journal/journal_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "journal/journal_reader.hpp"
#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"
#include "vault/note_table.hpp"

namespace brisol::journal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::optional<JournalIndex> read_text(const TempDir& dir, std::string_view text) {
  const fs::path path = dir / "index.json";
  write_file(path, text);
  return read_journal_index(path);
}

TEST(JournalIndex, WritesCanonicalJsonWithoutFinalLineBreak) {
  TempDir vault;
  const auto path = journal_index_path(vault.path());
  EXPECT_EQ(path, vault.path() / "state" / ".journal-index.json");
  JournalIndex index;
  index.through = "2025-03-01T10:00:00.000Z";
  EXPECT_TRUE(index.set("task_b", "status", R"("done")"));
  EXPECT_TRUE(index.set("task_a", "effort_hours", "2.0"));
  EXPECT_TRUE(index.set("task_a", "due", "null"));
  EXPECT_FALSE(index.set("task_a", "due", "null"));
  index.save(path, known_form_digest, true);
  EXPECT_EQ(read_file(path),
            R"({"through": "2025-03-01T10:00:00.000Z", "values": {"task_a": {"due": null, )"
            R"("effort_hours": 2.0}, "task_b": {"status": "done"}}})");
  JournalIndex().save(path, known_form_digest, true);
  EXPECT_EQ(read_file(path), R"({"through": null, "values": {}})");
  // Failures are swallowed.
  write_file(vault / "blocked", "file");
  index.save(vault / "blocked" / "index.json", known_form_digest, true);
  EXPECT_FALSE(fs::exists(vault / "blocked" / "index.json"));
}

TEST(JournalIndex, IsReplacedNotRewrittenInPlace) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kOpenFilesBlockReplacementOnWindows);
  // A run killed while writing the index must leave the old index or the new one: a reader that
  // opened the old file keeps seeing it whole, and no temporary file is left behind.
  TempDir vault;
  const auto path = journal_index_path(vault.path());
  JournalIndex index;
  index.set("task_a", "status", R"("open")");
  index.save(path, known_form_digest, true);
  const std::string old_text = read_file(path);
  std::ifstream old_reader(path, std::ios::binary);
  index.set("task_a", "status", R"("done")");
  index.save(path, known_form_digest, true);
  std::string seen((std::istreambuf_iterator<char>(old_reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, old_text);
  EXPECT_NE(read_file(path).find("\"done\""), std::string::npos);
  // Only the index and its map are left.
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(path.parent_path())) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{path, journal_index_map_path(path)}));
}

// Whatever the reader takes (simdjson or, for the texts it is not trusted with, the tree reader),
// the index reads back as the tree reader's value of the file: its canonical text is the one
// canonical_json gives the parsed document, and a canonical file reads as itself.
TEST(JournalIndex, ReadsAsTheTreeReaderReadsTheFile) {
  TempDir dir;
  for (std::string_view text : {
           R"({"through": "t", "values": {"a": {"x": 1, "y": "two"}, "b": {}}})",
           R"({"values": {"b": {"z": [1, 2.5, {"k": null, "a": true}]}, "a": {"y": 1, "x": 2}}})",
           R"({"values": {"a": {"x": 1, "x": 2}, "a": {"y": 3}}, "through": null})",
           R"({"values": {"a": {"x": "caf\u00e9 \"q\" \\ \t \u0001 \/"}}})",
           R"({"values": {"a": {"x": "\ud83d\ude00", "y": -0, "z": -0.0, "w": 1e2}}})",
           R"({"values": {"a": {"big": 18446744073709551615, "neg": -9223372036854775808}}})",
           R"({"values": {"a": {"huge": 123456789012345678901234567890, "f": 0.1}}})",
           "\xEF\xBB\xBF{\"values\": {\"a\": {\"x\": 1}}}",
           R"(  {"values": {"a\u0000b": {"x": 1}}}  )",
       }) {
    auto tree = parse_json(text);
    auto index = read_text(dir, text);
    if (!tree) {
      EXPECT_FALSE(index.has_value()) << text;
      continue;
    }
    JsonValue expected = JsonValue::object();
    expected["through"] = tree->contains("through") ? (*tree)["through"] : JsonValue();
    expected["values"] = (*tree)["values"];
    ASSERT_TRUE(index.has_value()) << text;
    EXPECT_EQ(index->text(), canonical_json(expected)) << text;
    EXPECT_FALSE(index->values_changed()) << text;
    const std::string canonical = index->text();
    auto again = read_text(dir, canonical);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->text_is(again->bytes_read())) << text;
  }
  // A file that is not in canonical form does not read as its own text.
  auto unsorted = read_text(dir, R"({"through": null, "values": {"b": {}, "a": {}}})");
  ASSERT_TRUE(unsorted.has_value());
  EXPECT_FALSE(unsorted->text_is(unsorted->bytes_read()));
}

TEST(JournalIndex, UsableShapes) {
  TempDir dir;
  struct Case {
    std::string_view text;
    bool usable;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"through": null, "values": {}})", true},
           {R"({"values": {"a": {"x": 1}}})", true},
           {R"({"through": "t", "values": {"a": {}}})", true},
           {R"({"through": 5, "values": {}})", false},
           {R"({"through": "t"})", false},
           {R"({"values": {"a": [1]}})", false},
           {R"({"values": {"a": [1], "a": {}}})", true},
           {R"({"values": {"a": {}}, "values": []})", false},
           {R"([1])", false},
           {"not json", false},
           {R"({"values": {"a": {"x": 1}})", false},
       }) {
    EXPECT_EQ(read_text(dir, c.text).has_value(), c.usable) << c.text;
  }
  EXPECT_FALSE(read_journal_index(dir / "missing.json").has_value());
}

// A long journal's index: every note keeps its own fields, a note that is not an object anywhere
// in it makes the index unusable, and it writes back unchanged.
TEST(JournalIndex, ALargeIndexReadsAsOne) {
  TempDir dir;
  constexpr int kNotes = 20000;
  JournalIndex made;
  made.through = "2026-03-04T08:00:00.000Z";
  auto id_of = [](int i) { return fmt::format("task_{:010x}", i); };
  for (int i = 0; i < kNotes; ++i) {
    made.set(id_of(i), "title", fmt::format(R"("Note {}")", i));
    if (i % 2 == 0) made.set(id_of(i), "progress", std::to_string(i % 100));
  }
  const std::string text = made.text();
  const auto read = read_text(dir, text);
  ASSERT_TRUE(read.has_value());
  for (int i = 0; i < kNotes; ++i) {
    const JournalIndexFields* fields = read->find(id_of(i));
    ASSERT_NE(fields, nullptr) << i;
    ASSERT_EQ(fields->size(), i % 2 == 0 ? 2u : 1u) << i;
    EXPECT_EQ(fields->back().value, fmt::format(R"("Note {}")", i)) << i;
  }
  EXPECT_TRUE(read->text_is(text));
  // Past a few lookups the ids are found by hash: an id it does not know, a note set and one
  // added since are found as before.
  auto grown = read_text(dir, text);
  ASSERT_TRUE(grown.has_value());
  for (int i = 0; i < 1000; ++i) ASSERT_NE(grown->find(id_of(i * 7)), nullptr) << i;
  EXPECT_EQ(grown->find("task_ffffffffff"), nullptr);
  EXPECT_TRUE(grown->set(id_of(5), "due", R"("2026-03-09")"));
  EXPECT_TRUE(grown->set("task_ffffffffff", "title", R"("New")"));
  ASSERT_NE(grown->find(id_of(5)), nullptr);
  EXPECT_EQ(grown->find(id_of(5))->front().value, R"("2026-03-09")");
  ASSERT_NE(grown->find("task_ffffffffff"), nullptr);
  EXPECT_EQ(grown->find("task_ffffffffff")->front().value, R"("New")");
  for (const int at : {11, kNotes / 2 + 1, kNotes - 3}) {  // notes with a title only
    std::string spoilt = text;
    const std::string note = fmt::format(R"("{}": {{"title": "Note {}"}})", id_of(at), at);
    ASSERT_NE(spoilt.find(note), std::string::npos) << at;
    spoilt.replace(spoilt.find(note), note.size(), fmt::format(R"("{}": [1])", id_of(at)));
    EXPECT_FALSE(read_text(dir, spoilt).has_value()) << at;
  }
}

TEST(JournalIndex, SetKeepsOrderAndCountsOnlyChanges) {
  TempDir dir;
  auto index = read_text(dir, R"({"through": "t", "values": {"b": {"x": 1}, "d": {}}})");
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->set("b", "x", "1"));
  EXPECT_FALSE(index->values_changed());
  index->add_note("d");
  EXPECT_FALSE(index->values_changed());
  index->add_note("c");
  EXPECT_TRUE(index->values_changed());
  index->set("a", "z", "[]");
  index->set("b", "a", "\"new\"");
  index->set("e", "y", "false");
  EXPECT_EQ(index->text(), R"({"through": "t", "values": {"a": {"z": []}, "b": {"a": "new", )"
                           R"("x": 1}, "c": {}, "d": {}, "e": {"y": false}}})");
  ASSERT_NE(index->find("b"), nullptr);
  EXPECT_EQ(index->find("b")->size(), 2u);
  EXPECT_EQ(index->find("zz"), nullptr);
}

// Builders that each took the values of other notes make, merged, the index one builder of all
// the values makes, whatever the count of builders (odd counts leave a run out of a round of the
// merge) and however unevenly the notes fall among them.
TEST(JournalIndex, BuildersOfSharesMergeIntoTheIndexOfOne) {
  const auto id_of = [](int n) { return fmt::format("task_{:010}", (n * 7919) % 1000); };
  JournalIndexBuilder whole;
  for (int n = 0; n < 300; ++n)
    whole.set(id_of(n), fmt::format("f{}", n % 3), fmt::format("{}", n));
  const std::string expected = std::move(whole).finish().text();
  for (const std::size_t count : {1, 2, 3, 5, 7, 16}) {
    std::vector<JournalIndexBuilder> shares(count);
    for (int n = 0; n < 300; ++n) {
      const std::string id = id_of(n);
      // The first share takes most notes; the others what their ids' hashes give them.
      const std::size_t at = id.back() < '5' ? 0 : std::hash<std::string>{}(id) % count;
      shares[at].set(id, fmt::format("f{}", n % 3), fmt::format("{}", n));
    }
    EXPECT_EQ(JournalIndexBuilder::finish(std::move(shares)).text(), expected) << count;
  }
}

// A digest of the fields for the map tests: their names and texts, one after another.
std::string fields_text(const JournalIndexFields& fields) {
  std::string text;
  for (const JournalIndexField& f : fields) text += fmt::format("{}={};", f.name, f.value);
  return sha256_hex(text);
}

// The notes and through of an index, as one text, each note's fields asked for.
std::string contents(const JournalIndex& index, const std::vector<std::string>& ids) {
  std::string text = index.through.value_or("(none)") + "\n";
  for (const std::string& id : ids) {
    const JournalIndexFields* fields = index.find(id);
    text += id + (fields ? ": " + fields_text(*fields) : ": unknown") + "\n";
  }
  return text;
}

// An index saved with its map reads back from the map, note by note, as it reads without it;
// changes made to it write the text a whole read would write; a note it does not change is
// copied as it stands.
TEST(JournalIndex, SavedWithItsMapReadsAsWithout) {
  TempDir dir;
  const fs::path path = dir / "state" / ".journal-index.json";
  JournalIndex made;
  made.through = "2026-03-04T08:00:00.000Z";
  // Ids a canonical text must escape take the slow way through the map, and still read.
  const std::vector<std::string> ids = {"a",      "b\"q",   "c\\d",   "caf\u00e9",
                                        "e\ttab", "task_1", "task_2", "zz"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    made.set(ids[i], "title", fmt::format(R"("Note {}")", i));
    if (i % 2 == 0) made.set(ids[i], "progress", std::to_string(i * 10));
  }
  made.add_note("empty");
  made.save(path, fields_text, true);
  EXPECT_EQ(read_file(path), made.text());
  EXPECT_TRUE(fs::exists(journal_index_map_path(path)));
  EXPECT_EQ(journal_index_map_path(path), dir / "state" / ".journal-index.map");
  std::vector<std::string> asked = ids;
  asked.push_back("empty");
  asked.push_back("missing");

  auto mapped = read_journal_index(path);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->read_with_map());
  EXPECT_TRUE(mapped->text_is(mapped->bytes_read()));
  for (const std::string& id : asked) {
    const JournalIndexFields* fields = made.find(id);
    const auto digest = mapped->fields_digest(id, fields_text);
    ASSERT_EQ(digest.has_value(), fields != nullptr) << id;
    if (fields) {
      EXPECT_EQ(*digest, fields_text(*fields)) << id;
    }
  }
  EXPECT_EQ(contents(*mapped, asked), contents(made, asked));

  // The same changes on the index read with the map and on the one read without it.
  const fs::path plain = dir / "plain.json";
  write_file(plain, read_file(path));
  auto whole = read_journal_index(plain);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->read_with_map());
  auto mapped_again = read_journal_index(path);
  ASSERT_TRUE(mapped_again.has_value());
  for (JournalIndex* index : {&*whole, &*mapped_again}) {
    EXPECT_FALSE(index->set("task_1", "title", R"("Note 5")"));
    EXPECT_TRUE(index->set("task_1", "progress", "99"));
    EXPECT_TRUE(index->set("b\"q", "due", R"("2026-03-05")"));
    EXPECT_TRUE(index->set("new", "title", R"("New")"));
    index->through = "2026-03-05T08:00:00.000Z";
  }
  EXPECT_EQ(mapped_again->text(), whole->text());
  EXPECT_EQ(mapped_again->fields_digest("task_1", fields_text),
            whole->fields_digest("task_1", fields_text));
  mapped_again->save(path, fields_text, true);
  auto third = read_journal_index(path);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->read_with_map());
  asked.push_back("new");
  EXPECT_EQ(contents(*third, asked), contents(*whole, asked));
}

// An index of thousands of notes (its entries and digests made a stretch at a time, ahead of
// their turn) saves the text a whole serialisation gives, with a map that reads back to the same
// digests: when every note is new, and when notes kept as read sit between changed and added ones.
TEST(JournalIndex, ALargeIndexSavesWithItsMapAsASmallOne) {
  TempDir dir;
  const fs::path path = dir / "index.json";
  JournalIndex made;
  made.through = "2026-03-04T08:00:00.000Z";
  for (int i = 0; i < 5000; ++i) {
    const std::string id = fmt::format("task_{:05}", i * 2);
    made.set(id, "title", fmt::format(R"("Note {}")", i));
    if (i % 3 == 0) made.set(id, "progress", std::to_string(i));
  }
  made.save(path, fields_text, true);
  EXPECT_EQ(read_file(path), made.text());

  auto mapped = read_journal_index(path);
  ASSERT_TRUE(mapped.has_value());
  ASSERT_TRUE(mapped->read_with_map());
  for (int i = 0; i < 5000; i += 7) {
    EXPECT_TRUE(mapped->set(fmt::format("task_{:05}", i * 2), "due", R"("2026-03-05")"));
  }
  for (int i = 0; i < 9000; i += 29) mapped->add_note(fmt::format("task_{:05}", i * 2 + 1));
  const std::string expected = mapped->text();
  mapped->save(path, fields_text, true);
  EXPECT_EQ(read_file(path), expected);

  auto again = read_journal_index(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->read_with_map());
  const fs::path plain = dir / "plain.json";
  write_file(plain, expected);
  auto whole = read_journal_index(plain);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->read_with_map());
  for (int i = 0; i < 10000; i += 13) {
    const std::string id = fmt::format("task_{:05}", i);
    const JournalIndexFields* fields = whole->find(id);
    const auto digest = again->fields_digest(id, fields_text);
    ASSERT_EQ(digest.has_value(), fields != nullptr) << id;
    if (fields) {
      EXPECT_EQ(*digest, fields_text(*fields)) << id;
    }
  }
}

// Many ids asked at once (a pass over the whole vault) give what asking each alone gives: on a
// new index, on one read with its map and changed since, and on one read whole; ids the index
// does not know, and ids asked twice, included.
TEST(JournalIndex, DigestsAskedAtOnceAreThoseAskedOneByOne) {
  TempDir dir;
  const fs::path path = dir / "index.json";
  const auto make = [] {
    JournalIndex made;
    for (int i = 0; i < 3000; ++i) {
      const std::string id = fmt::format("task_{:05}", i * 2);
      made.set(id, "title", fmt::format(R"("Note {}")", i));
      if (i % 3 == 0) made.set(id, "progress", std::to_string(i));
    }
    return made;
  };
  make().save(path, fields_text, true);
  const fs::path plain = dir / "plain.json";
  write_file(plain, read_file(path));
  std::vector<std::string> asked;
  for (int i = 0; i < 6100; i += 3) asked.push_back(fmt::format("task_{:05}", i));
  asked.push_back("task_00000");
  asked.push_back("task_00006");
  std::vector<std::string_view> views(asked.begin(), asked.end());

  const auto change = [](JournalIndex& index) {
    for (int i = 0; i < 3000; i += 11) {
      index.set(fmt::format("task_{:05}", i * 2), "due", R"("2026-03-05")");
    }
    index.add_note("task_00003");
  };
  for (const std::string_view form : {"new", "mapped", "whole"}) {
    SCOPED_TRACE(form);
    const auto open = [&] {
      if (form == "new") return make();
      auto read = read_journal_index(form == "mapped" ? path : plain);
      EXPECT_TRUE(read.has_value());
      EXPECT_EQ(read->read_with_map(), form == "mapped");
      return std::move(*read);
    };
    JournalIndex at_once = open();
    JournalIndex one_by_one = open();
    change(at_once);
    change(one_by_one);
    const auto digests = at_once.fields_digests(views, fields_text);
    ASSERT_EQ(digests.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const auto alone = one_by_one.fields_digest(asked[i], fields_text);
      ASSERT_EQ(digests[i].has_value(), alone.has_value()) << asked[i];
      if (alone) {
        EXPECT_EQ(*digests[i], *alone) << asked[i];
      }
    }
    // What was made is kept: asking again gives the same, and so does the saved map.
    EXPECT_EQ(at_once.fields_digest("task_00006", fields_text), digests.back());
    const fs::path saved_path = dir / "saved.json";
    at_once.save(saved_path, fields_text, true);
    auto saved = read_journal_index(saved_path);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->fields_digests(views, fields_text),
              one_by_one.fields_digests(views, fields_text));
  }
}

// The map is trusted only for the bytes it was written for, whole and in its place: any other
// map is passed over and the index is read whole, to the same notes.
TEST(JournalIndex, AMapThatDoesNotFitTheFileIsPassedOver) {
  TempDir dir;
  const fs::path path = dir / "index.json";
  JournalIndex made;
  made.through = "t";
  for (const char* id : {"a", "b", "c"}) made.set(id, "x", R"("one")");
  made.save(path, fields_text, true);
  const std::string index_text = read_file(path);
  const std::string map_text = read_file(journal_index_map_path(path));
  const std::vector<std::string> ids = {"a", "b", "c"};
  const std::string expected = contents(made, ids);
  auto replace_first = [](std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The map's lines: its header, the counts, one per note, "end".
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < map_text.size();) {
    const std::size_t end = map_text.find('\n', at);
    lines.push_back(map_text.substr(at, end + 1 - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u);
  auto joined = [&](std::size_t skip) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != skip) text += lines[i];
    }
    return text;
  };
  struct Case {
    std::string_view what;
    std::string index;
    std::string map;
    std::string contents;
  };
  const std::string edited_index = replace_first(index_text, R"("one")", R"("two")");
  JournalIndex by_hand;
  by_hand.through = "t";
  by_hand.set("a", "x", R"("two")");
  by_hand.set("b", "x", R"("one")");
  by_hand.set("c", "x", R"("one")");
  for (const Case& c : std::initializer_list<Case>{
           {"the index edited by hand, same length", edited_index, map_text,
            contents(by_hand, ids)},
           {"another header", index_text,
            testing::resealed(replace_first(map_text, "map 2", "map 9")), expected},
           {"no end line", index_text, map_text.substr(0, map_text.rfind("end\t")), expected},
           {"a note's line lost", index_text, testing::resealed(joined(3)), expected},
           {"an entry moved", index_text,
            testing::resealed(replace_first(map_text, "\n28 ", "\n29 ")), expected},
           {"a note's digest changed, the map's own left", index_text,
            [&] {
              std::string text = map_text;
              const std::size_t at = text.find('\n', text.find("\n28 ") + 1) - 1;
              text[at] = text[at] == '0' ? '1' : '0';
              return text;
            }(),
            expected},
           {"empty", index_text, "", expected},
       }) {
    write_file(path, c.index);
    write_file(journal_index_map_path(path), c.map);
    auto index = read_journal_index(path);
    ASSERT_TRUE(index.has_value()) << c.what;
    EXPECT_FALSE(index->read_with_map()) << c.what;
    EXPECT_EQ(contents(*index, ids), c.contents) << c.what;
  }
}

TEST(JournalIndex, CanonicalTextsCompareAsValues) {
  EXPECT_TRUE(canonical_texts_equal("2", "2"));
  EXPECT_FALSE(canonical_texts_equal("2", "2.0"));
  EXPECT_TRUE(canonical_texts_equal("-0.0", "0.0"));
  EXPECT_FALSE(canonical_texts_equal(R"("a")", R"("b")"));
  EXPECT_FALSE(canonical_texts_equal("null", "not json"));
}

// The external-edit pass skips a note when the digest of its fields equals the digest of what
// the journal index knows: the two must agree exactly when the pass would find no difference.
TEST(JournalIndex, FormDigestsAgreeExactlyWhenThePassFindsNoDifference) {
  const auto parsed = vault::parse_note(
      "---\nid: task_0123456789\ntitle: T\nhours: 3\ngone: null\njudgment: {actor: x}\n"
      "tags: [a, b]\n2: two\n---\n");
  ASSERT_TRUE(parsed);
  const std::string note = vault::note_form_digest(parsed->frontmatter);
  const JournalIndexFields same{{"2", R"("two")"},
                                {"hours", "3"},
                                {"id", R"("task_0123456789")"},
                                {"judgment", R"({"actor": "y"})"},
                                {"tags", R"(["a", "b"])"},
                                {"title", R"("T")"},
                                {"zero", "null"}};
  EXPECT_EQ(known_form_digest(same), note);
  struct Case {
    const char* why;
    std::size_t at;
    const char* value;
  };
  for (const Case& c :
       {Case{"float against integer", 1, "3.0"}, Case{"other text", 5, R"("U")"},
        Case{"null against a value", 0, "null"}, Case{"list order", 4, R"(["b", "a"])"}}) {
    JournalIndexFields other = same;
    other[c.at].value = c.value;
    EXPECT_NE(known_form_digest(other), note) << c.why;
  }
  JournalIndexFields extra = same;
  extra.push_back({"zz", "1"});
  EXPECT_NE(known_form_digest(extra), note) << "a field the note lacks";
  // Field names and values cannot run into each other.
  EXPECT_NE(known_form_digest({{"ab", R"("c")"}}), known_form_digest({{"a", R"("bc")"}}));
}

}  // namespace
}  // namespace brisol::journal
