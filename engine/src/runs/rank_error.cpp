/*
 * Gives a RankError its displayed text, its recorded name and its exit code, and checks the shape
 * of run ids. All three lookups depend on which alternative the variant holds, so a new kind of
 * error has to be handled in each of them.
 */
#include "runs/rank_error.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "text/overload.hpp"
#include "text/text_forms.hpp"

namespace brisol::runs {

std::string format_rank_error(const RankError& error) {
  return std::visit(
      Overload{
          [](const RankErrorBadRunId& e) {
            return fmt::format("--run-id must look like <runner>-YYYY-MM-DDTHH:MM:SSZ, got {}",
                               ::brisol::quoted(e.given));
          },
          [](const RankErrorBadDate& e) {
            return fmt::format("--today must be an ISO date, got {}", ::brisol::quoted(e.given));
          },
          [](const RankErrorIo& e) { return e.message; },
          [](const RankErrorInternal& e) { return e.message; },
      },
      error);
}

std::string_view rank_error_name(const RankError& error) {
  // In the order of the variant's alternatives, since index() picks the entry: RankErrorIo is the
  // third, index 2, and gives "Io".
  static constexpr std::string_view kNames[] = {"BadRunId", "BadDate", "Io", "Internal"};
  return kNames[error.index()];
}

int rank_error_exit_code(const RankError& error) {
  // Any alternative not tested here exits with 1.
  const bool bad_input = std::holds_alternative<RankErrorBadRunId>(error) ||
                         std::holds_alternative<RankErrorBadDate>(error);
  return bad_input ? 2 : 1;
}

bool is_valid_run_id(std::string_view run_id) {
  static const RE2 pattern{std::string(RUN_ID_PATTERN)};
  return RE2::FullMatch(run_id, pattern);
}

}  // namespace brisol::runs
