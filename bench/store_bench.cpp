// The engine's hot functions on the shapes a large vault gives them: a task note and an approval
// card through the note parser, frontmatter back through the emitter, a journal record through
// the canonical JSON writer and reader, and one day file of ~330 records through the reader.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/journal_reader.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/yaml_emit.hpp"
#include "vault/note.hpp"

namespace {

using namespace brisol;

constexpr const char* kTaskNote =
    "---\ntype: task\ntitle: MATH 221 midterm review\ncourse: MATH 221\ndomain: school\n"
    "status: active\ndue: 2026-03-12\neffort_hours: 6\nimportance: 5\nslice_hours: 1.5\n"
    "progress: 25\nid: task_c998bffae7\n---\n\nRedo the quizzes first, then the practice exam.\n";

constexpr const char* kCardNote =
    "---\ntype: approval\nkind: amend\ntitle: MATH 221 problem set 6 is due Thursday, not Friday\n"
    "status: pending\nproposed_at: 2026-03-03\nfirst_proposed_at: 2026-03-03\nexpires: 2026-03-10\n"
    "snooze_until: null\ncreated_by: mail\ntarget: tasks/math-problem-set-6.md\nchanges:\n"
    "  due:\n    from: 2026-03-06\n    to: 2026-03-05\nurgency: increases\nid: appr_568f541113\n"
    "---\n\nProfessor Lindqvist's announcement moves problem set 6 to Thursday 11:59pm.\n";

constexpr const char* kRecordLine =
    R"({"actor": "system:migration", "device": "dorm-laptop", "evidence": null, "field": null, )"
    R"("id": "task_5d53f5c46d", "new": {"course": "CHEM 101", "domain": "school", "due": )"
    R"("2026-03-03", "effort_hours": 3, "id": "task_5d53f5c46d", "importance": 4, "progress": )"
    R"(50, "status": "active", "title": "CHEM 101 lab report 3: acid-base titration", "type": )"
    R"("task"}, "old": null, "op": "create", "path": "tasks/chem-lab-report-3.md", "run_id": )"
    R"(null, "seq": 1, "ts": "2026-03-01T14:00:00.633Z", "via": "cli"})";

// parse_note keeps the results of texts it has seen: a line of its own makes each text new, so
// these measure the parse; the Seen variant measures a text met again within one run.
void parse_each_time(benchmark::State& state, const char* note) {
  std::string text = note;
  const std::size_t base = text.size();
  std::uint64_t n = 0;
  for (auto _ : state) {
    text.resize(base);
    text += std::to_string(++n);
    auto parsed = vault::parse_note(text);
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_ParseTaskNote(benchmark::State& state) { parse_each_time(state, kTaskNote); }
BENCHMARK(BM_ParseTaskNote);

void BM_ParseCardNote(benchmark::State& state) { parse_each_time(state, kCardNote); }
BENCHMARK(BM_ParseCardNote);

void BM_ParseTaskNoteSeen(benchmark::State& state) {
  for (auto _ : state) {
    auto note = vault::parse_note(kTaskNote);
    benchmark::DoNotOptimize(note);
  }
}
BENCHMARK(BM_ParseTaskNoteSeen);

void BM_RenderFrontmatter(benchmark::State& state) {
  const YamlOut tree = yaml_to_yaml_out(vault::parse_note(kCardNote)->frontmatter);
  for (auto _ : state) {
    std::string text = render_frontmatter(tree);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderFrontmatter);

void BM_CanonicalJson(benchmark::State& state) {
  const JsonValue record = *parse_json(kRecordLine);
  for (auto _ : state) {
    std::string text = canonical_json(record);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CanonicalJson);

void BM_ParseJsonRecord(benchmark::State& state) {
  for (auto _ : state) {
    auto record = parse_json(kRecordLine);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ParseJsonRecord);

// One day file of a large journal: ~330 records, CR LF lines.
void BM_ReadJournalDayFile(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "brisol-bench-journal";
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "2026-03-01.jsonl", std::ios::binary);
    JsonValue record = *parse_json(kRecordLine);
    for (int i = 0; i < state.range(0); ++i) {
      record["seq"] = i + 1;
      out << canonical_json(record) << "\r\n";
    }
  }
  for (auto _ : state) {
    journal::Journal journal = journal::journal_open(folder.parent_path(), folder);
    journal::JournalRead read = journal::load_journal_records(journal);
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(folder);
}
BENCHMARK(BM_ReadJournalDayFile)->Arg(333);

}  // namespace
