// The places of notes and the hashes of held records on a journal of three years (1,095 day
// files of 183 records, about 200,000 records): kept as the journal's view, against the full read
// that works them out again. The view's cost follows the change: a look when nothing changed, one
// day file read when another process appended to it; the full read costs the whole history.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "journal/journal_reader.hpp"
#include "journal/note_places.hpp"
#include "journal/places_view.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace {

using namespace brisol;
namespace fs = std::filesystem;

constexpr int kDays = 1095;
constexpr int kPerDay = 183;

// "YYYY-MM-DD" of the day'th day from 2023-01-01.
std::string date_of(int day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{2023} / 1 / 1} + days{day}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string record_line(int day, int n) {
  const std::string id = fmt::format("task_{:010x}", (day * 7 + n) % 3000);
  const bool create = n % 61 == 0;
  const bool move = n % 97 == 5;
  const std::string ts = fmt::format("{}T{:02}:{:02}:00.000Z", date_of(day), n / 60 % 24, n % 60);
  JsonValue r = {{"actor", "student"},
                 {"device", day % 2 == 0 ? "desk" : "laptop"},
                 {"evidence", nullptr},
                 {"field", create || move ? JsonValue(nullptr) : JsonValue("status")},
                 {"id", id},
                 {"new", move ? JsonValue(fmt::format("tasks/{}-moved.md", id)) : JsonValue(n)},
                 {"old", nullptr},
                 {"op", create ? "create" : (move ? "move" : "set")},
                 {"path", fmt::format("tasks/{}.md", id)},
                 {"run_id", nullptr},
                 {"seq", n},
                 {"ts", ts},
                 {"via", "cli"}};
  return canonical_json(r) + "\r\n";
}

// The generated vault, made once per benchmark program and its view saved and settled.
const fs::path& bench_vault() {
  static const fs::path vault = [] {
    const fs::path root = fs::temp_directory_path() / "brisol-places-view-bench";
    fs::remove_all(root);
    const fs::path folder = root / "state" / "journal";
    fs::create_directories(folder);
    for (int day = 0; day < kDays; ++day) {
      std::string text;
      for (int n = 0; n < kPerDay; ++n) text += record_line(day, n);
      std::ofstream(folder / (date_of(day) + ".jsonl"), std::ios::binary) << text;
    }
    journal::Journal journal = journal::journal_open(root);
    (void)journal::journal_places_view(journal);
    fs::last_write_time(journal::places_view_path(root),
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));
    return root;
  }();
  return vault;
}

// A new process's look at the view when nothing changed since it was saved.
void BM_PlacesViewNothingChanged(benchmark::State& state) {
  const fs::path& vault = bench_vault();
  for (auto _ : state) {
    journal::Journal journal = journal::journal_open(vault);
    const auto& view = journal::journal_places_view(journal);
    benchmark::DoNotOptimize(view.places("desk").places().size());
    benchmark::DoNotOptimize(view.holds(std::string(64, '0')));
  }
}
BENCHMARK(BM_PlacesViewNothingChanged)->Unit(benchmark::kMillisecond);

// The same after another process appended a record to an old day file: that file is read again.
void BM_PlacesViewOneOldDayFileChanged(benchmark::State& state) {
  const fs::path& vault = bench_vault();
  const fs::path folder = vault / "state" / "journal";
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream(folder / (date_of(40) + ".jsonl"), std::ios::binary | std::ios::app)
          << record_line(40, 1000 + n++);
    }
    state.ResumeTiming();
    journal::Journal journal = journal::journal_open(vault);
    const auto& view = journal::journal_places_view(journal);
    benchmark::DoNotOptimize(view.places("desk").places().size());
    benchmark::DoNotOptimize(view.holds(std::string(64, '0')));
  }
}
BENCHMARK(BM_PlacesViewOneOldDayFileChanged)->Unit(benchmark::kMillisecond);

// What the view stands for: the whole journal read, the places folded and every record hashed.
void BM_PlacesByFullRead(benchmark::State& state) {
  const fs::path& vault = bench_vault();
  for (auto _ : state) {
    journal::Journal journal = journal::journal_open(vault);
    const auto all = journal::load_whole_journal(journal);
    const auto places = journal::NotePlaces::of(**all, "desk");
    std::size_t hashed = 0;
    for (const auto& record : **all) hashed += journal::journal_record_hash(record).size();
    benchmark::DoNotOptimize(places.places().size());
    benchmark::DoNotOptimize(hashed);
  }
}
BENCHMARK(BM_PlacesByFullRead)->Unit(benchmark::kMillisecond);

}  // namespace
