// What both systems share of atomic replacement: the calls made of the others (a look at the
// target then its rewrite, batches of rewrites or creates). The writes, flushes and renames are
// each system's own (atomic_file_linux.cpp, atomic_file_windows.cpp).
#include "platform/atomic_file.hpp"

#include <algorithm>

namespace brisol::platform {

namespace fs = std::filesystem;

std::vector<std::error_code> rewrite_files_atomic(std::span<const RewriteTarget> targets,
                                                  std::span<const std::string> bytes) {
  const std::size_t count = std::min(targets.size(), bytes.size());
  std::vector<FileToWrite> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) files.push_back({targets[i], bytes[i]});
  std::vector<std::error_code> out = write_files_atomic(files);
  out.resize(targets.size(), std::make_error_code(std::errc::invalid_argument));
  return out;
}

std::expected<void, std::error_code> rewrite_file_atomic(const fs::path& target,
                                                         std::string_view bytes) {
  auto looked = look_at_rewrite_target(target);
  if (!looked) return std::unexpected(looked.error());
  return rewrite_file_atomic(*looked, bytes);
}

std::vector<std::error_code> create_files_atomic(std::span<const NewFile> files) {
  std::vector<FileToWrite> batch;
  batch.reserve(files.size());
  for (const NewFile& file : files) batch.push_back({RewriteTarget{file.target}, file.bytes, true});
  return write_files_atomic(batch);
}

}  // namespace brisol::platform
