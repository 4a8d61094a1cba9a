// The answer buttons of an approval card body: two button code blocks of the vault's note app,
// each of which sets the card's `status` when pressed (Approve -> approved, Reject -> rejected).
// Settlement never reads them; only `status` counts.
#pragma once

#include <array>
#include <string_view>

namespace brisol::notes {

// The 19 lines of the block, in order.
inline constexpr std::array<std::string_view, 19> kAnswerButtonLines = {
    "```meta-bind-button",
    "label: Approve",
    "style: primary",
    "action:",
    "  type: updateMetadata",
    "  bindTarget: status",
    "  evaluate: false",
    "  value: approved",
    "```",
    "",
    "```meta-bind-button",
    "label: Reject",
    "style: destructive",
    "action:",
    "  type: updateMetadata",
    "  bindTarget: status",
    "  evaluate: false",
    "  value: rejected",
    "```",
};

// The form amend cards end with: a line break, the 19 lines, a line break.
inline constexpr std::string_view kAnswerButtonsFramed =
    "\n"
    "```meta-bind-button\n"
    "label: Approve\n"
    "style: primary\n"
    "action:\n"
    "  type: updateMetadata\n"
    "  bindTarget: status\n"
    "  evaluate: false\n"
    "  value: approved\n"
    "```\n"
    "\n"
    "```meta-bind-button\n"
    "label: Reject\n"
    "style: destructive\n"
    "action:\n"
    "  type: updateMetadata\n"
    "  bindTarget: status\n"
    "  evaluate: false\n"
    "  value: rejected\n"
    "```\n";

// The block as event cards and the rank run's own cards place it between their paragraphs: the
// 19 lines joined by line feeds, with no line break before the first or after the last.
inline constexpr std::string_view kAnswerButtons =
    kAnswerButtonsFramed.substr(1, kAnswerButtonsFramed.size() - 2);

}  // namespace brisol::notes
