/*
 * Picks which logged calls of a fault sweep to fail, repeatably from a seed. Two routes share
 * kind_of_call as their measure of coverage. In one, draw_calls picks a run's call numbers from
 * the seed it is given, KindCoverage::made records the run and the kinds hit, and extras, asked
 * after the last run, names a call for each kind still missed. In the other, CallSample carries
 * one generator and one set of failed kinds from pick to pick, so its answers depend on the order
 * of earlier calls to it.
 */
#include "fault/sample.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

namespace brisol::fault {

std::optional<std::uint64_t> read_seed(std::string_view text) {
  if (text == "random") return fresh_seed();
  std::uint64_t seed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
  // The whole text must be the number: "12x" stops early, while "", "-1" and a value over 64 bits
  // set ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

std::uint64_t fresh_seed() {
  std::random_device device;
  // Short enough to type back.
  return (static_cast<std::uint64_t>(device()) << 8 | device()) % 1'000'000'000;
}

std::string kind_of_call(std::string_view call) {
  // The fault library's own grouping (engine/tests/tools/fault/fail_call.cpp).
  static const std::map<std::string_view, std::string_view> kKinds = [] {
    const std::pair<std::string_view, std::vector<std::string_view>> groups[] = {
        {"open", {"open", "open64", "openat", "openat64", "creat", "fopen", "fopen64"}},
        {"write",
         {"write", "pwrite", "pwrite64", "writev", "pwritev", "ftruncate", "truncate", "fallocate",
          "posix_fallocate"}},
        {"flush", {"fsync", "fdatasync", "syncfs", "sync_file_range"}},
        {"rename", {"rename", "renameat", "renameat2"}},
        {"link", {"link", "linkat", "symlink", "symlinkat"}},
        {"remove", {"unlink", "unlinkat", "remove", "rmdir"}},
        {"mkdir", {"mkdir", "mkdirat"}},
        {"list", {"opendir", "fdopendir", "readdir", "readdir64"}},
        {"stat",
         {"stat", "stat64", "lstat", "lstat64", "fstat", "fstat64", "fstatat", "fstatat64",
          "statx"}},
        {"read",
         {"read", "pread", "pread64", "readv", "preadv", "preadv64", "fread", "lseek", "lseek64"}},
        {"access", {"access", "faccessat", "euidaccess", "eaccess"}},
        {"readlink", {"readlink", "readlinkat", "realpath", "canonicalize_file_name"}},
        {"lock", {"flock", "lockf"}},
        {"close", {"close", "closedir"}},
        {"meta", {"chmod", "fchmod", "fchmodat", "fchown", "utimensat", "futimens"}},
    };
    // The views point at string literals, so the map stays valid after groups is gone.
    std::map<std::string_view, std::string_view> out;
    for (const auto& [kind, calls] : groups) {
      for (const std::string_view call : calls) out.emplace(call, kind);
    }
    return out;
  }();
  const auto it = kKinds.find(call);
  return std::string(it == kKinds.end() ? call : it->second);
}

std::uint64_t seed_for(std::uint64_t seed, std::string_view name) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : name) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
    // change the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h ^ (seed * 0x9E3779B97F4A7C15ULL);
}

std::vector<long> draw_calls(std::uint64_t seed, const std::vector<LoggedCall>& calls, int count) {
  std::vector<long> numbers;
  for (const LoggedCall& c : calls) numbers.push_back(c.n);
  std::mt19937_64 rng(seed);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  // A count of 0 or less still takes one call, and a count above the size takes them all; an empty
  // list stays empty.
  numbers.resize(std::min(numbers.size(), static_cast<std::size_t>(std::max(1, count))));
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::size_t KindCoverage::made(std::string name, std::vector<LoggedCall> calls,
                               const std::vector<long>& failed) {
  const std::set<long> picked(failed.begin(), failed.end());
  // Must run before calls is moved into runs_ below.
  for (const LoggedCall& c : calls) {
    if (picked.contains(c.n)) failed_.insert(kind_of_call(c.name));
  }
  runs_.emplace_back(std::move(name), std::move(calls));
  return runs_.size() - 1;
}

std::vector<KindCoverage::Extra> KindCoverage::extras() const {
  // kind -> (draw, run) of the run that draws first for it
  std::map<std::string, std::pair<std::uint64_t, std::size_t>> owner;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const std::uint64_t run_seed = seed_for(seed_, runs_[i].first);
    for (const LoggedCall& c : runs_[i].second) {
      const std::string kind = kind_of_call(c.name);
      // A failure in any run covers the kind for the whole sweep.
      if (failed_.contains(kind)) continue;
      const std::uint64_t d = seed_for(run_seed, kind);
      const auto it = owner.find(kind);
      // The lowest draw owns the kind: with draws 40 and 12, the second run gets it. A tie stays
      // with the earlier run.
      if (it == owner.end() || d < it->second.first) owner[kind] = {d, i};
    }
  }
  std::vector<Extra> out;
  for (const auto& [kind, at] : owner) {
    std::vector<LoggedCall> of_kind;
    for (const LoggedCall& c : runs_[at.second].second) {
      if (kind_of_call(c.name) == kind) of_kind.push_back(c);
    }
    // The owner made at least one call of this kind, so front() has an element.
    out.push_back({at.second, draw_calls(at.first, of_kind, 1).front(), kind});
  }
  return out;
}

std::size_t CallSample::draw(std::size_t below) {
  // The distribution's upper bound is inclusive, and below - 1 would wrap around for 0.
  return below == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, below - 1)(rng_);
}

std::vector<long> CallSample::pick(const std::vector<LoggedCall>& calls, int count) {
  std::map<long, std::string> kind_at;
  for (const LoggedCall& c : calls) kind_at[c.n] = kind_of_call(c.name);
  std::set<long> chosen;
  // The kinds not failed yet, each at one of its calls drawn at random.
  std::map<std::string, std::vector<long>> unfailed;
  for (const auto& [n, kind] : kind_at) {
    if (!failed_.contains(kind)) unfailed[kind].push_back(n);
  }
  // Coverage outranks count: four unfailed kinds with a count of 2 still give four calls.
  for (const auto& [kind, numbers] : unfailed) chosen.insert(numbers[draw(numbers.size())]);
  // The rest at random, among the calls not chosen yet.
  std::vector<long> rest;
  for (const auto& [n, kind] : kind_at) {
    if (!chosen.contains(n)) rest.push_back(n);
  }
  std::shuffle(rest.begin(), rest.end(), rng_);
  const std::size_t wanted = static_cast<std::size_t>(std::max(1, count));
  for (std::size_t i = 0; chosen.size() < wanted && i < rest.size(); ++i) chosen.insert(rest[i]);
  // Calls from the random remainder count as coverage too, so later picks skip their kinds in the
  // first step.
  for (const long n : chosen) failed_.insert(kind_at[n]);
  return {chosen.begin(), chosen.end()};
}

}  // namespace brisol::fault
