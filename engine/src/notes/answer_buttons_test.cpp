/*
 * Guards the line array and the framed string, two hand-written copies of the same block, against
 * drifting apart: the array is joined with line feeds and compared with both string forms.
 */
#include "notes/answer_buttons.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisol::notes {
namespace {

TEST(AnswerButtons, BothFormsHoldTheSameNineteenLines) {
  std::string joined;
  for (std::size_t i = 0; i < kAnswerButtonLines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kAnswerButtonLines[i];
  }
  EXPECT_EQ(kAnswerButtons, joined);
  EXPECT_EQ(kAnswerButtonsFramed, "\n" + joined + "\n");
  EXPECT_EQ(kAnswerButtonLines[7], "  value: approved");
  EXPECT_EQ(kAnswerButtonLines[9], "");
  EXPECT_EQ(kAnswerButtonLines[17], "  value: rejected");
}

}  // namespace
}  // namespace brisol::notes
