// The test helpers that are the same on every system: file bytes, copies, lines, journal lines,
// counts and listings (support.cpp and the Windows form hold the rest).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/support.hpp"

namespace brisol::testing {

// A name joins the process id, a counter and a random number: the id keeps test programs running
// side by side apart, the counter keeps folders of one program apart, and the random part avoids a
// folder left behind by an earlier process with the same id.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = "brisol-test-" + std::to_string(test_process_id()) + "-" +
                std::to_string(counter++) + "-" + std::to_string(rd() % 1000000);
    auto p = fs::temp_directory_path() / name;
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so only one made here is
    // taken and the destructor never removes another's.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // With an error code a failed removal goes unreported; the throwing form would end the program
  // from a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void rewrite_restamped(const fs::path& path, std::string_view bytes) {
  // Read before the write, which replaces it. Ten seconds before the old time differs from both
  // the old stamp and the write's own.
  const auto before = fs::last_write_time(path);
  write_file(path, bytes);
  fs::last_write_time(path, before - std::chrono::seconds(10));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\n\nb\n" gives "a", "" and "b": empty lines inside are kept, but a final "\n" starts no
  // further line.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto end = nl == std::string_view::npos ? text.size() : nl;
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> journal_lines_of(const fs::path& vault) {
  std::vector<std::string> out;
  const fs::path folder = vault / "state/journal";
  if (!fs::exists(folder)) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  // A directory iterator gives entries in no set order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    for (const std::string& line : lines_of(read_file(f))) {
      if (!line.empty()) out.push_back(line);
    }
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Moving on by one character finds overlaps: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brisol::testing
