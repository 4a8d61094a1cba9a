// The calls a short fault sweep fails: a few of each run's calls instead of every one, chosen so
// that every kind of call the runs make is failed at least once over the whole sweep, and the
// rest drawn by a seed, so that successive sweeps fail different calls. The seed is printed; the
// same seed on the same engine picks the same calls again.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::fault {

// The seed of `--seed`: a number, or "random" (a fresh one each time).
std::optional<std::uint64_t> read_seed(std::string_view text);
std::uint64_t fresh_seed();

// The kind the fault library counts a call under (its names: open, write, flush, ..., close);
// a call it does not list is a kind of its own, so that no call is left out of the coverage.
std::string kind_of_call(std::string_view call);

// One call of a logged run: its number in the run and its name.
struct LoggedCall {
  long n = 0;
  std::string name;
};

// A seed of its own for one run of a sweep: the same for the same seed and name, whatever else
// the sweep runs (FNV-1a over the name, mixed with the seed).
std::uint64_t seed_for(std::uint64_t seed, std::string_view name);

// `count` calls (at least one when there is any) among `calls`, drawn by `seed` alone, in order.
std::vector<long> draw_calls(std::uint64_t seed, const std::vector<LoggedCall>& calls, int count);

// The kinds of call a sweep made and failed, each run's draw being its own: after the sweep, each
// kind made but not failed is failed once, in the run that made it whose name draws first for
// that kind (so whichever runs a sweep holds, a run's own calls stay the same).
class KindCoverage {
 public:
  // One extra call to fail: in the run at `run` (the order of made()), call `n`.
  struct Extra {
    std::size_t run = 0;
    long n = 0;
    std::string kind;
  };
  explicit KindCoverage(std::uint64_t seed) : seed_(seed) {}
  // A run's calls, and those of them its draw failed; returns the run's place.
  std::size_t made(std::string name, std::vector<LoggedCall> calls,
                   const std::vector<long>& failed);
  // The extra calls, one per kind made and not failed.
  std::vector<Extra> extras() const;

 private:
  std::uint64_t seed_;
  std::vector<std::pair<std::string, std::vector<LoggedCall>>> runs_;
  std::set<std::string> failed_;
};

class CallSample {
 public:
  explicit CallSample(std::uint64_t seed) : rng_(seed) {}

  // The numbers of the calls to fail among `calls`, in order: one call of each kind this sample
  // has not failed yet, then calls drawn at random until there are `count` (at least one when
  // there is any call).
  std::vector<long> pick(const std::vector<LoggedCall>& calls, int count);
  // A number from 0 to `below` - 1, drawn by the seed (an error's turn, a kill's first call).
  std::size_t draw(std::size_t below);
  // The kinds failed so far.
  const std::set<std::string>& kinds_failed() const { return failed_; }

 private:
  std::mt19937_64 rng_;
  std::set<std::string> failed_;
};

}  // namespace brisol::fault
