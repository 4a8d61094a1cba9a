// The folders under engine/src are floors: a file includes its own folder and folders below it,
// never a neighbour on its floor or a folder above. README.md draws the floors in one table; this
// test reads that table, then every `#include "..."` of the tree, and names the file and line of
// each include that breaks the order.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisol {
namespace {

namespace fs = std::filesystem;

// The rows of README.md's floor table (its layout section): "| 0 | `shell/` |", one row per
// floor with the folders that share it, each folder with its floor in the table's order. The rows
// follow the table's header up to its first line that is not a row.
std::vector<std::pair<std::string, int>> floor_rows(std::string_view readme) {
  static const RE2 kHeader(R"(\s*\| floor \| folders\b.*)");
  static const RE2 kRule(R"(\s*\|---\|---\|\s*)");
  static const RE2 kRow(R"(\s*\| (\d+) \| (.*) \|\s*)");
  static const RE2 kFolder(R"(`([a-z0-9_]+)/`)");
  std::vector<std::pair<std::string, int>> rows;
  bool in_table = false;
  std::size_t at = 0;
  while (at < readme.size()) {
    const std::size_t end = std::min(readme.find('\n', at), readme.size());
    const std::string_view line = readme.substr(at, end - at);
    at = end + 1;
    if (!in_table) {
      in_table = RE2::FullMatch(line, kHeader);
      continue;
    }
    if (RE2::FullMatch(line, kRule)) continue;
    int floor = 0;
    std::string folders;
    if (!RE2::FullMatch(line, kRow, &floor, &folders)) break;
    re2::StringPiece rest(folders);
    std::string folder;
    while (RE2::FindAndConsume(&rest, kFolder, &folder)) rows.emplace_back(folder, floor);
  }
  return rows;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::pair<std::string, int>>& readme_rows() {
  static const auto rows = floor_rows(read_file(fs::path(BRISOL_SOURCE_DIR) / "README.md"));
  return rows;
}

// Floor of each folder, top (0) to bottom, as README.md draws them.
const std::map<std::string, int>& floors() {
  static const std::map<std::string, int> table(readme_rows().begin(), readme_rows().end());
  return table;
}

// Why `from_folder` may not include `to_folder`, or nothing when it may. `test_file` marks test
// sources, which may also include the shared test support.
std::optional<std::string> include_fault(const std::string& from_folder,
                                         const std::string& to_folder, bool test_file) {
  if (to_folder == "support" && test_file) return std::nullopt;
  const auto from = floors().find(from_folder);
  const auto to = floors().find(to_folder);
  if (from == floors().end()) return "folder " + from_folder + " has no floor";
  if (to == floors().end()) return "folder " + to_folder + " has no floor";
  if (from_folder == to_folder) return std::nullopt;
  if (to->second == from->second) return "includes its neighbour " + to_folder;
  if (to->second < from->second) return "includes " + to_folder + ", which is above it";
  return std::nullopt;
}

TEST(Layering, TheOrderOfFloors) {
  struct Case {
    const char* from;
    const char* to;
    bool test_file;
    bool allowed;
  } cases[] = {
      {"rank", "planning", false, true},
      {"shell", "rank", false, true},
      {"text", "platform", false, true},
      {"planning", "planning", false, true},
      {"planning", "rank", false, false},  // a planted upward include
      {"text", "shell", false, false},
      {"runs", "items", false, false},  // neighbours
      {"approvals", "calendar", false, false},
      {"rank", "support", true, true},
      {"rank", "support", false, false},
      {"vault", "journal", false, false},  // the vault below the journal
      {"notes", "journal", false, true},
      {"commitments", "campus", false, false},  // commitments below the campus events
      {"sync", "cloud", false, true},           // sync above the service client it calls
      {"calendar", "cloud", false, true},
      {"cloud", "sync", false, false},
      {"newfolder", "text", false, false},  // a folder without a row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!include_fault(c.from, c.to, c.test_file).has_value(), c.allowed)
        << c.from << " -> " << c.to;
  }
}

TEST(Layering, TheReadmeTableIsReadAsItStands) {
  const std::string text =
      "  The floors:\n\n"
      "  | floor | folders (on one floor: they may not include each other) |\n"
      "  |---|---|\n"
      "  | 0 | `shell/` |\n"
      "  | 1 | `console/`, `sync/` |\n"
      "\n"
      "  | 2 | `after/` |\n";
  const std::vector<std::pair<std::string, int>> want = {{"shell", 0}, {"console", 1}, {"sync", 1}};
  EXPECT_EQ(floor_rows(text), want);
}

// The table in README.md is the one the test keeps: every folder of engine/src has one row, and
// every row names a folder that is there.
TEST(Layering, TheReadmeDrawsEveryFolderOnce) {
  std::map<std::string, int> rows;
  for (const auto& [folder, floor] : readme_rows()) {
    EXPECT_TRUE(rows.emplace(folder, floor).second) << folder << " has two rows";
  }
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(fs::path(BRISOL_SOURCE_DIR) / "engine" / "src")) {
    if (entry.is_directory()) on_disk.insert(entry.path().filename().string());
  }
  EXPECT_GT(on_disk.size(), 10u);
  for (const auto& name : on_disk) EXPECT_TRUE(rows.contains(name)) << name << " has no row";
  for (const auto& [name, floor] : rows) {
    EXPECT_TRUE(on_disk.contains(name)) << name << " has a row but no folder";
  }
}

TEST(Layering, EveryIncludeOfTheTreePointsDown) {
  const fs::path src = fs::path(BRISOL_SOURCE_DIR) / "engine" / "src";
  std::vector<std::string> faults;
  std::size_t includes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string ext = rel.extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".inc") continue;
    const std::string folder = rel.begin()->string();
    const bool test_file = rel.filename().string().find("test") != std::string::npos;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      static const std::string kInclude = "#include \"";
      if (line.rfind(kInclude, 0) != 0) continue;
      const std::string target = line.substr(kInclude.size());
      const auto slash = target.find('/');
      if (slash == std::string::npos) continue;  // a file beside this one
      ++includes;
      if (auto fault = include_fault(folder, target.substr(0, slash), test_file)) {
        faults.push_back(rel.generic_string() + ":" + std::to_string(number) + ": " + *fault);
      }
    }
  }
  EXPECT_GT(includes, 100u);
  std::string all;
  for (const auto& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

// The faults `fault` finds in the lines of the engine's sources outside platform/ (tests and
// their vault helpers left out), each "file:line: what"; `files` counts the files read.
std::vector<std::string> faults_outside_platform(
    const std::function<std::optional<std::string>(const std::string& line)>& fault,
    std::size_t& files) {
  const fs::path src = fs::path(BRISOL_SOURCE_DIR) / "engine" / "src";
  std::vector<std::string> faults;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string ext = rel.extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
    // Unit tests and their vault helpers set vaults up with the system's and the library's calls.
    const std::string stem = rel.stem().string();
    if (rel.begin()->string() == "platform" || stem.ends_with("_test") ||
        stem.ends_with("_test_vault")) {
      continue;
    }
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (auto what = fault(line)) {
        faults.push_back(rel.generic_string() + ":" + std::to_string(number) + ": " + *what);
      }
    }
  }
  return faults;
}

std::string joined(const std::vector<std::string>& faults) {
  std::string all;
  for (const auto& f : faults) all += f + "\n";
  return all;
}

// Only platform/ talks to the operating system, so only platform/ differs between Linux and
// Windows: the engine's other folders name no system header and test no system macro.
TEST(Layering, OnlyThePlatformFolderKnowsTheSystem) {
  const std::vector<std::string> marks = {"_WIN32",     "<windows.h>",    "<unistd.h>", "<fcntl.h>",
                                          "<dirent.h>", "#include <sys/", "<dlfcn.h>",  "<spawn.h>",
                                          "<poll.h>",   "<io.h>"};
  std::size_t files = 0;
  const auto faults = faults_outside_platform(
      [&](const std::string& line) -> std::optional<std::string> {
        for (const auto& mark : marks) {
          if (line.find(mark) != std::string::npos) return mark;
        }
        return std::nullopt;
      },
      files);
  EXPECT_GT(files, 100u);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Files are listed, looked at, made and removed through platform/ (platform/file_system.hpp),
// whose Windows form takes paths past the old 260-character limit and names a folder it cannot
// list: the C++ library's calls and the C library's file opens do neither there.
TEST(Layering, OnlyThePlatformFolderCallsTheFileSystem) {
  static const RE2 kCall(
      R"(((?:\bfs|std::filesystem)::(?:create_director(?:y|ies)|(?:recursive_)?directory_iterator|)"
      R"(directory_entry|(?:weakly_)?canonical|symlink_status|status|exists|is_regular_file|)"
      R"(is_directory|is_symlink|rename|remove(?:_all)?|file_size|last_write_time|read_symlink|)"
      R"(current_path|copy(?:_file)?|absolute|equivalent|create_(?:hard_link|symlink)|)"
      R"(permissions|resize_file|space|temp_directory_path)\b|\bfopen\b|[io]?fstream\b|)"
      R"(padded_string::load))");
  std::size_t files = 0;
  const auto faults = faults_outside_platform(
      [](const std::string& line) -> std::optional<std::string> {
        std::string call;
        if (RE2::PartialMatch(line, kCall, &call)) return call;
        return std::nullopt;
      },
      files);
  EXPECT_GT(files, 100u);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Instants become wall-clock times and back only through text/zone_time.hpp, which applies a
// zone's rule past the last change its compiled file lists: the library's own calls hold the
// last listed offset for ever after (2038 on would lose its summer time on Linux).
TEST(Layering, OnlyZoneTimeConvertsBetweenInstantsAndLocalTimes) {
  static const RE2 kCall(
      R"(((?:->|\.)(?:get_info|to_local|to_sys)\(|\bmake_zoned\b|\bzoned_time\b))");
  std::size_t files = 0;
  auto faults = faults_outside_platform(
      [](const std::string& line) -> std::optional<std::string> {
        std::string call;
        if (RE2::PartialMatch(line, kCall, &call)) return call;
        return std::nullopt;
      },
      files);
  std::erase_if(faults, [](const std::string& f) { return f.starts_with("text/zone_time.cpp:"); });
  EXPECT_GT(files, 100u);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Each rule has one home, which every other file asks: a file-level check of the calls that would
// make a second answer.
TEST(Layering, EachRuleIsAnsweredInItsHome) {
  struct Rule {
    std::string what;
    const RE2* call;
    std::vector<std::string> homes;  // file name prefixes
  };
  // Whether a folder is a note folder: vault/note_path (looping over the folders is no test).
  static const RE2 kNoteFolderTest(R"(find\((?:vault::)?NOTE_FOLDERS[,.])");
  // Whether a note is a sync card, which never leaves its desk: sync/sync_withheld.
  static const RE2 kSyncCard(R"(\bdetect_sync_card\()");
  // A numbered free name ("{stem}-{n}.md"): vault/free_names.
  static const RE2 kNumberedName(R"("(?:\{\}/)?\{\}-\{\}\.md")");
  // A journal day file named in code (comments left out): journal/ reads and writes them, runs/
  // its own ledger's. The roll-forward of unfinished writes still finds its records' day files
  // itself (notes/roll_forward*): no other file may start to.
  static const RE2 kDayFile(R"(^\s*[^/\s].*"[^"]*\.jsonl[^"]*")");
  // (sync/sync_rules declares and defines the card's reading, which the home calls.)
  const std::vector<Rule> rules = {
      {"a journal day file", &kDayFile, {"journal/", "runs/", "notes/roll_forward"}},
      {"a numbered name", &kNumberedName, {"vault/free_names.cpp:"}},
      {"a note folder test", &kNoteFolderTest, {"vault/note_path.cpp:"}},
      {"a sync card test", &kSyncCard, {"sync/sync_withheld.cpp:", "sync/sync_rules."}}};
  for (const Rule& rule : rules) {
    std::size_t files = 0;
    auto faults = faults_outside_platform(
        [&](const std::string& line) -> std::optional<std::string> {
          if (RE2::PartialMatch(line, *rule.call)) return rule.what;
          return std::nullopt;
        },
        files);
    std::erase_if(faults, [&](const std::string& f) {
      return std::ranges::any_of(rule.homes, [&](const std::string& h) { return f.starts_with(h); });
    });
    EXPECT_GT(files, 100u);
    EXPECT_TRUE(faults.empty()) << joined(faults);
  }
}

// The text with comments and string and character literals blanked, raw strings included, its
// line breaks kept: the braces left are the code's.
std::string code_only(std::string_view text) {
  static const RE2 kRawOpen(R"(R"([^(\s]*)\()");
  std::string out;
  out.reserve(text.size());
  auto breaks = [&](std::size_t from, std::size_t to) {
    out.append(static_cast<std::size_t>(std::count(text.begin() + from, text.begin() + to, '\n')),
               '\n');
  };
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (text.substr(i, 2) == "//") {
      i = std::min(text.find('\n', i), n);
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t j = end == std::string_view::npos ? n : end + 2;
      breaks(i, j);
      i = j;
    } else if (c == 'R' && (i == 0 || !word_char(text[i - 1])) && text.substr(i, 2) == "R\"") {
      re2::StringPiece rest(text.data() + i, n - i);
      std::string delimiter;
      if (!RE2::Consume(&rest, kRawOpen, &delimiter)) {
        out += c;
        ++i;
        continue;
      }
      const std::string close = ")" + delimiter + "\"";
      const std::size_t end = text.find(close, static_cast<std::size_t>(rest.data() - text.data()));
      const std::size_t j = end == std::string_view::npos ? n : end + close.size();
      out += "\"\"";
      breaks(i, j);
      i = j;
    } else if (c == '"' || c == '\'') {
      // A quote between digits or letters is a digit separator (1'000), no literal.
      if (c == '\'' && i > 0 && word_char(text[i - 1]) && i + 1 < n && word_char(text[i + 1])) {
        out += c;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      out += c;
      out += c;
      i = j + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The functions of a source whose body (the lines between its braces) runs over `limit` lines:
// each block opened outside any other block but a namespace, class or struct, after a ")".
// "{line}: {lines} lines", the line its body opens on.
std::vector<std::string> long_function_bodies(std::string_view source, int limit) {
  static const RE2 kScope(R"((?s).*\b(?:namespace|class|struct|union|enum)\b[^()]*)");
  static const RE2 kExtern(R"((?s)\s*extern\s*"".*)");
  const std::string code = code_only(source);
  struct Open {
    bool scope;
    bool function;
    int line;
  };
  std::vector<Open> open;
  std::vector<std::string> found;
  int line = 1;
  std::size_t head_from = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
    } else if (c == '{') {
      const std::string head = code.substr(head_from, i - head_from);
      const bool in_scopes = std::ranges::all_of(open, [](const Open& o) { return o.scope; });
      const bool scope = RE2::FullMatch(head, kScope) || RE2::FullMatch(head, kExtern);
      open.push_back({in_scopes && scope, in_scopes && !scope && head.find(')') != std::string::npos,
                      line});
      head_from = i + 1;
    } else if (c == '}') {
      if (!open.empty()) {
        const Open o = open.back();
        open.pop_back();
        const int lines = line - o.line - 1;
        if (o.function && lines > limit) {
          found.push_back(std::to_string(o.line) + ": " + std::to_string(lines) + " lines");
        }
      }
      head_from = i + 1;
    } else if (c == ';') {
      head_from = i + 1;
    }
  }
  return found;
}

// The measure itself, on a small source whose braces hide in comments, literals and blocks.
TEST(Layering, FunctionBodiesAreMeasuredBetweenTheirOwnBraces) {
  std::string body;
  for (int k = 0; k < 5; ++k) body += "  x();\n";
  const std::string source =
      "namespace a {\n"
      "struct S {\n"
      "  int f() {\n" + body + "  }\n"  // 5 lines, inside a struct
      "};\n"
      "int g(int y) {\n"                // line 11: 4 + 5 lines
      "  if (y) { return 1; }\n"
      "  const char* s = \"}{\"; // }\n"
      "  /* { */ auto r = R\"x(})x\";\n"
      "  char q = '}';\n" + body +
      "}\n"
      "const int k[] = {1, 2};\n"
      "}  // namespace a\n";
  EXPECT_EQ(long_function_bodies(source, 8), std::vector<std::string>{"11: 9 lines"});
  EXPECT_EQ(long_function_bodies(source, 4),
            (std::vector<std::string>{"3: 5 lines", "11: 9 lines"}));
}

// No function of the engine runs over 120 lines: a longer one does several things, and is split
// where they part.
TEST(Layering, NoFunctionRunsOverOneHundredTwentyLines) {
  const fs::path src = fs::path(BRISOL_SOURCE_DIR) / "engine" / "src";
  std::size_t files = 0;
  std::vector<std::string> faults;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path rel = fs::relative(entry.path(), src);
    if (!entry.is_regular_file() || rel.extension() != ".cpp" ||
        rel.stem().string().ends_with("_test")) {
      continue;
    }
    ++files;
    for (const std::string& fault : long_function_bodies(read_file(entry.path()), 120)) {
      faults.push_back(rel.generic_string() + ":" + fault);
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

}  // namespace
}  // namespace brisol
