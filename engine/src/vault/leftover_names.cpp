/*
 * Reads process ids back out of temporary file names, and builds and reads the names used in a
 * case-only rename. The two readers keep apart: a case-rename name ends in a bare ".tmp" without
 * the batch form, so leftover_process_id gives nothing for it.
 */
#include "vault/leftover_names.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <string>

namespace brisol::vault {

std::optional<std::int64_t> leftover_process_id(std::string_view name, bool plain_names) {
  // Most names end neither in ".tmp" nor in a digit: they are passed over without a match.
  if (name.empty() || !(name.ends_with(".tmp") || (name.back() >= '0' && name.back() <= '9'))) {
    return std::nullopt;
  }
  static const RE2 kBatch(R"(\.batch([0-9]{1,18})-[0-9]{1,20}-[0-9]{1,20}\.tmp)");
  static const RE2 kBeside(R"(\..+\.tmp([0-9]{1,18}))");
  static const RE2 kPlain(R"([^.].*\.tmp([0-9]{1,18}))");
  std::string digits;
  // kPlain refuses a leading dot, so it adds only undotted names such as "plan.json.tmp5".
  if (!RE2::FullMatch(name, kBatch, &digits) && !RE2::FullMatch(name, kBeside, &digits) &&
      !(plain_names && RE2::FullMatch(name, kPlain, &digits))) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  // At most 18 digits were matched, which fits in 64 bits, so the conversion cannot overflow.
  std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return id;
}

std::string case_rename_temp_name(std::int64_t process, std::string_view stamp,
                                  std::string_view name) {
  return fmt::format(".sync-case-{}-{}-{}.tmp", process, stamp, name);
}

std::optional<CaseRenameLeftover> case_rename_leftover(std::string_view name) {
  if (!name.starts_with(".sync-case-")) return std::nullopt;
  // The stamp holds no dash, so the name starts after the next one and may contain dashes itself.
  static const RE2 kCaseRename(R"(\.sync-case-([0-9]{1,18})-[0-9A-Z]{1,40}-(.+\.md)\.tmp)");
  std::string digits;
  CaseRenameLeftover found;
  if (!RE2::FullMatch(name, kCaseRename, &digits, &found.name)) return std::nullopt;
  std::from_chars(digits.data(), digits.data() + digits.size(), found.process);
  return found;
}

}  // namespace brisol::vault
