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
