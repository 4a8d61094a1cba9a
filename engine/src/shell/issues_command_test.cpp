// Row text of `issues list` for records that are not what the command writes itself.
#include "shell/issues_command.hpp"

#include <gtest/gtest.h>

#include "vault/note.hpp"

namespace brisol::shell {
namespace {

// `frontmatter` must end in a newline, because the closing "---" is appended straight after it.
// The body is added as a field, which is where format_issue_row looks for it.
YamlValue record_of(std::string_view frontmatter, std::string body) {
  auto note = vault::parse_note("---\n" + std::string(frontmatter) + "---\n");
  YamlValue fm = note ? note->frontmatter : YamlValue::mapping();
  fm.as_mapping().emplace_back(YamlValue::string("body"), YamlValue::string(std::move(body)));
  return fm;
}

TEST(IssueRow, HandWrittenFieldsShowThroughTheirTextForms) {
  // "open" is padded to 9 and followed by two blanks, which makes the seven before "None".
  EXPECT_EQ(format_issue_row(record_of("id: 7\nstatus: open\ncategories: [1, true, x]\n"
                                       "snapshot: [not, a, mapping]\n",
                                       " \n body \n")),
            "7  open       None      1,True,x              None  body");
  // A plain-text categories value counts as no list.
  EXPECT_EQ(format_issue_row(record_of("categories: wrong-date\nsnapshot: {fields: {}}\n", "")),
            "None  None       None      -                     None  ");
}

}  // namespace
}  // namespace brisol::shell
