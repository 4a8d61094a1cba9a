#include "shell/rank_command.hpp"

#include <fmt/format.h>

#include <iostream>
#include <ostream>

#include "shell/outcome.hpp"

namespace brisol::shell {

RankHooks build_rank_hooks(const std::filesystem::path&) { return RankHooks{}; }

int print_rank_result(const rank::RankResult& result, std::ostream& out, std::ostream& err) {
  if (!result) {
    err << fmt::format("brisol-engine: {}\n", format_rank_error(result.error()));
    err.flush();
    return rank_error_exit_code(result.error());
  }
  out << fmt::format("wrote {}\n{} {}\n", result->today_path.string(), result->result,
                     result->summary);
  out.flush();
  return 0;
}

int run_rank_command(const command::Rank& c) {
  const RankHooks hooks = build_rank_hooks(c.vault);
  std::optional<std::string_view> today;
  if (c.today) today = *c.today;
  std::optional<std::string_view> run_id;
  if (c.run_id) run_id = *c.run_id;
  return print_rank_result(rank::run_rank(c.vault, today, c.runner, run_id, hooks), std::cout,
                           std::cerr);
}

}  // namespace brisol::shell
