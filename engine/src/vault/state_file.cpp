/*
 * Replaces and reads state files by handing paths and text to the platform layer, passing failures
 * on as error values.
 */
#include "vault/state_file.hpp"

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "text/text_forms.hpp"
#include "vault/note_cache.hpp"

namespace brisol::vault {

std::expected<void, std::error_code> write_state_file_atomic(const std::filesystem::path& vault,
                                                             std::string_view name,
                                                             std::string_view text) {
  const std::filesystem::path folder = vault / "state";
  std::error_code ec = platform::make_folders(folder);
  if (ec) return std::unexpected(ec);
  const std::filesystem::path target = folder / name;
  // The temporary file lies beside the target so that the rename stays within one folder, and the
  // process id keeps two processes writing the same name apart: plan.json in process 777 goes
  // through plan.json.tmp777.
  const std::filesystem::path temp =
      folder / fmt::format("{}.tmp{}", name, platform::current().process_id());
  return platform::replace_file_atomic(target, temp, text);
}

std::expected<platform::FileRead, platform::FileReadError> read_state_file(
    const std::filesystem::path& path, std::uint64_t limit) {
  return platform::read_whole_file_within(path, limit);
}

std::expected<void, std::string> write_state_text_crlf(const std::filesystem::path& path,
                                                       std::string_view text) {
  // This comes before the write, so it has happened even when the replacing then fails.
  forget_note_file(path);
  auto written = platform::replace_file_at_name(path, crlf_text(text));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace brisol::vault
