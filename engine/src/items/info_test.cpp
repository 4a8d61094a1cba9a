// The info-item library over a scratch vault with a pinned clock and entropy.
#include "items/info.hpp"

#include <gtest/gtest.h>

#include "support/writer_test_vault.hpp"
#include "vault/note.hpp"

namespace brisol::items {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Adds two helpers to the scratch vault: one opens items through the library as the student, with
// the fixture's journal, and one reads a status back from disk.
class InfoLib : public writer_test::WriterVault {
 protected:
  std::string open(std::string title, std::optional<std::string> key, std::string kind = "notice",
                   std::string body = "") {
    InfoSpec spec{.title = std::move(title),
                  .kind = std::move(kind),
                  .body = std::move(body),
                  .opened_by = "student",
                  .close_key = std::move(key),
                  .expires = std::nullopt};
    auto path = open_info(vault(), spec, student(), &journal_);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the test goes on with an empty path.
    EXPECT_TRUE(path.has_value()) << (path ? "" : fmt_info_error(path.error()));
    return path.value_or("");
  }
  // Keeps two cases apart: "None" means the note loaded without a status, "unreadable" that it did
  // not load.
  std::string status_of(std::string_view rel) {
    auto note = vault::load_note(at(rel));
    return note ? get_field_text(note->frontmatter, "status").value_or("None") : "unreadable";
  }
};

// The spec's opened_by and the context's actor differ on purpose: the first must land in the note,
// the second in the journal record.
TEST_F(InfoLib, OpenWritesTheKeysInOrderWithACrlfNote) {
  InfoSpec spec{.title = "Package at desk",
                .kind = "package",
                .body = "  \n Pick it up\n\n",
                .opened_by = "agent:brisol.mail",
                .close_key = "pkg-1",
                .expires = year{2026} / 9 / 10};
  auto path = open_info(vault(), spec, student(), nullptr);
  ASSERT_TRUE(path.has_value()) << fmt_info_error(path.error());
  // The id can be written out because the fixture pins the entropy.
  EXPECT_EQ(*path, "info/info_0001020304.md");
  // `opened_at` is quoted because it is a string that looks like a timestamp, while `expires` is a
  // real YAML date and stays bare. The blanks around the body are gone and one line end closes it.
  EXPECT_EQ(get(*path),
            "---\r\ntype: info\r\nid: info_0001020304\r\nstatus: open\r\nkind: package\r\n"
            "title: Package at desk\r\nopened_at: '2026-03-04T03:05:09.042Z'\r\n"
            "opened_by: agent:brisol.mail\r\nclose_key: pkg-1\r\nexpires: 2026-09-10\r\n"
            "closed_at: null\r\nclosed_by: null\r\n---\r\n\r\nPick it up\r\n");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["op"], "create");
  EXPECT_EQ(recs[0]["actor"], "student");
}

TEST_F(InfoLib, BlankBodyEndsAfterTheBlankLineAndNoKeyOrExpiryIsNull) {
  // The body is only blanks, so it trims to nothing and the note must end right after the empty
  // line below the frontmatter.
  auto path = open("Notice", std::nullopt, "other", " \t\n ");
  const std::string text = get(path);
  EXPECT_TRUE(text.ends_with("closed_by: null\r\n---\r\n\r\n")) << text;
  EXPECT_NE(text.find("close_key: null\r\nexpires: null\r\n"), std::string::npos) << text;
}

TEST_F(InfoLib, UnknownKindTouchesNothing) {
  InfoSpec spec{.title = "x", .kind = "urgent", .opened_by = "student"};
  // A null journal makes open_info responsible for opening one, so the missing state/journal below
  // shows that the kind was checked first.
  auto path = open_info(vault(), spec, student(), nullptr);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(fmt_info_error(path.error()), "unknown info kind: urgent");
  EXPECT_FALSE(fs::exists(at("info")));
  EXPECT_FALSE(fs::exists(at("state/journal")));
}

TEST_F(InfoLib, ListKeepsOpenInfoNotesInPathOrderWithTheirPath) {
  const std::string b = open("B", "k");
  const std::string a = open("A", std::nullopt);
  // Each of the next four notes fails one condition: status, type, YAML that parses, and lying
  // directly in info/. plain.md passes, and its own `path` must give way to the real one.
  put("info/closed.md", "---\ntype: info\nstatus: closed\n---\n");
  put("info/task.md", "---\ntype: task\nstatus: open\n---\n");
  put("info/broken.md", "---\ntype: [info\n---\n");
  put("info/sub/deep.md", "---\ntype: info\nstatus: open\n---\n");
  put("info/plain.md", "---\ntype: info\nstatus: open\npath: elsewhere\n---\n");
  auto items = list_open_info(vault());
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(py_str_info_field(item, "path"));
  std::vector<std::string> want = {b, a, "info/plain.md"};
  // Sorted because the listing follows path order, not the order of opening.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths, want);
  // "info/plain.md" sorts after "info/info_...", so back() is the handwritten note with no
  // `expires` key, and front() is an opened one whose closed_at is null.
  EXPECT_EQ(py_str_info_field(items.back(), "expires"), "None");     // absent
  EXPECT_EQ(py_str_info_field(items.front(), "closed_at"), "None");  // null
}

TEST_F(InfoLib, CloseNeedsExactlyOneOfKeyAndId) {
  struct Case {
    std::optional<std::string_view> key, id;
    std::string text;
  };
  // The middle case shows that two empty texts count as absent, not as both given.
  for (const Case& c : {Case{std::nullopt, std::nullopt, "close_info needs key= or info_id="},
                        Case{"", "", "close_info needs key= or info_id="},
                        Case{"a", "b", "close_info takes key= or info_id=, not both"}}) {
    auto r = close_info(vault(), c.key, c.id, "student", student(), &journal_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(fmt_info_error(r.error()), c.text);
  }
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(InfoLib, CloseByKeyClosesEveryMatchAndArchivesIt) {
  const std::string one = open("One", "k");
  const std::string other = open("Other", "x");
  const std::string two = open("Two", "k");
  // Moves the clock so that closed_at, 03:06:09.042, differs from the opening time of
  // 03:05:09.042.
  fake_.clock += minutes{1};
  auto r = close_info(vault(), "k", std::nullopt, "agent:brisol.judge", student(), &journal_);
  ASSERT_TRUE(r.has_value()) << fmt_info_error(r.error());
  // substr(5) drops "info/", so "info/info_0001020304.md" is expected as
  // "archive/info_0001020304.md".
  std::vector<std::string> want = {"archive/" + one.substr(5), "archive/" + two.substr(5)};
  // The archive paths come back in path order, which need not be the order in which the two were
  // opened.
  if (one > two) std::swap(want[0], want[1]);
  EXPECT_EQ(*r, want);
  for (const std::string& a : *r) {
    auto note = vault::load_note(at(a));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(get_field_text(note->frontmatter, "status"), "closed");
    EXPECT_EQ(get_field_text(note->frontmatter, "closed_at"), "2026-03-04T03:06:09.042Z");
    EXPECT_EQ(get_field_text(note->frontmatter, "closed_by"), "agent:brisol.judge");
  }
  EXPECT_FALSE(fs::exists(at(one)));
  EXPECT_TRUE(fs::exists(at(other)));
  // An id matches one item; an id already archived matches nothing.
  auto again =
      close_info(vault(), std::nullopt, one.substr(5, 15), "student", student(), &journal_);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

// Only string values match a key in close_info, while the existence checks compare texts: an
// item written with close_key: 42 blocks a second heads-up "42" but is never closed by "42".
TEST_F(InfoLib, NumericCloseKeyIsSeenByTextButNotClosedByKey) {
  // Written by hand because open() takes only a string key, while an unquoted 42 is read as a
  // number.
  put("info/n.md",
      "---\ntype: info\nid: info_00000000aa\nstatus: open\nkind: notice\ntitle: N\n"
      "close_key: 42\n---\n");
  auto closed = close_info(vault(), "42", std::nullopt, "student", student(), &journal_);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->empty());
  auto once = open_heads_up_once(vault(), "42", "Again", "", student(), &journal_);
  ASSERT_TRUE(once.has_value());
  EXPECT_FALSE(*once);
  // The text check finds the item, so close_info does run. It matches no string and gives 0, not
  // an error.
  auto by_key = close_info_by_key(vault(), "42", student(), &journal_);
  ASSERT_TRUE(by_key.has_value());
  EXPECT_EQ(*by_key, 0u);
  EXPECT_EQ(status_of("info/n.md"), "open");
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(InfoLib, HeadsUpOnceOpensOnceAndCloseByKeyCountsAll) {
  vault::WriteCtx judge = agent();
  auto first = open_heads_up_once(vault(), "mail:7", "Room change", "Now in B12", judge, nullptr);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);
  auto second = open_heads_up_once(vault(), "mail:7", "Room change", "", judge, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  auto items = list_open_info(vault());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(py_str_info_field(items[0], "kind"), "heads-up");
  EXPECT_EQ(py_str_info_field(items[0], "opened_by"), "agent:brisol.judge");
  EXPECT_EQ(py_str_info_field(items[0], "expires"), "None");
  // open_info does not look for an existing key, so this makes a second open item with "mail:7"
  // and the count below is 2.
  open("Same key by hand", "mail:7");
  auto n = close_info_by_key(vault(), "mail:7", judge, nullptr);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(list_open_info(vault()).empty());
  // 99 stands for an error, which would otherwise be hard to tell from the expected 0.
  EXPECT_EQ(close_info_by_key(vault(), "mail:7", judge, nullptr).value_or(99), 0u);
}

TEST_F(InfoLib, AsMailClosesAsTheMailAgentAndSeesOnlyWriteErrors) {
  const std::string path = open("Parcel", "pkg");
  vault::WriteCtx mail = vault::new_write_ctx("agent:brisol.mail", "local-runner");
  notes::WriteEnv env{vault(), mail, journal_};
  auto r = close_info_as_mail(env, "pkg");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  auto note = vault::load_note(at((*r)[0]));
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(get_field_text(note->frontmatter, "closed_by"), "agent:brisol.mail");
  // An empty key fails in close_info before any write. That error is not a write error, so it must
  // arrive as the generic kind with its text unchanged.
  auto empty = close_info_as_mail(env, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, vault::WriteErrorKind::Failed);
  EXPECT_EQ(empty.error().text(), "close_info needs key= or info_id=");
}

// When the archive step fails after the closed fields were written, the item is not listed as
// open any more, and the next close by its key or id finishes the job without writing the fields
// again.
TEST_F(InfoLib, AFailedArchiveStepIsFinishedByTheNextClose) {
  const std::string path = open("Parcel", "pkg");
  // A plain file where the archive folder belongs makes the second step fail after the closed
  // fields are already on disk.
  put("archive", "not a folder");
  auto failed = close_info(vault(), "pkg", std::nullopt, "student", student(), &journal_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, InfoError::Kind::Write);
  EXPECT_EQ(status_of(path), "closed");
  EXPECT_TRUE(list_open_info(vault()).empty());
  // Snapshot of the half-closed note, compared later with the archived text.
  const std::string half = get(path);
  const std::size_t records_before = record_count();

  fs::remove(at("archive"));
  // The later time and the closer "someone" would both show up in the note if the retry wrote the
  // fields again.
  fake_.clock += hours{1};
  // Retries by id instead of by key. substr(5, 15) takes the id from the path: "info_" and ten
  // digits, without ".md".
  auto retried =
      close_info(vault(), std::nullopt, path.substr(5, 15), "someone", student(), &journal_);
  ASSERT_TRUE(retried.has_value()) << fmt_info_error(retried.error());
  ASSERT_EQ(retried->size(), 1u);
  EXPECT_EQ(get((*retried)[0]), half);  // fields as the first close wrote them
  auto recs = records();
  // One new record means only the archive step was journaled; writing the fields again would have
  // added another.
  ASSERT_EQ(recs.size(), records_before + 1);
  EXPECT_EQ(recs.back()["op"], "delete");
}

TEST_F(InfoLib, CloseOneNoteReportsTheWritersError) {
  // The note cannot be loaded, so it does not count as closed, and the error comes from the
  // attempt to set its fields.
  auto r = close_info_note(vault(), "info/missing.md", "system:expiry", student(), nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "no such note: info/missing.md");
  // The note exists and is open, so here it is the actor "mallory" that the writer turns down.
  auto refused = close_info_note(vault(), open("X", std::nullopt), "x",
                                 vault::new_write_ctx("mallory", "cli"), nullptr);
  ASSERT_FALSE(refused.has_value());
}

// Needs no vault, since the function only reads the mapping it is given.
TEST(InfoText, PyStrOfFields) {
  YamlValue m = YamlValue::mapping({
      {YamlValue::string("a"), YamlValue::null()},
      {YamlValue::string("b"), YamlValue::boolean(true)},
      {YamlValue::string("c"), YamlValue::floating(2.0)},
      {YamlValue::string("d"), YamlValue::string("2026-09-10")},
  });
  EXPECT_EQ(py_str_info_field(m, "a"), "None");
  // The texts follow Python's str(): a capital "True", and 2.0 keeps its ".0".
  EXPECT_EQ(py_str_info_field(m, "b"), "True");
  EXPECT_EQ(py_str_info_field(m, "c"), "2.0");
  EXPECT_EQ(py_str_info_field(m, "d"), "2026-09-10");
  EXPECT_EQ(py_str_info_field(m, "zz"), "None");
}

}  // namespace
}  // namespace brisol::items
