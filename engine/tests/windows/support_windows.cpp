// The Windows form of the shared test helpers (support/support.hpp) for the unit tests run under
// Wine: temporary folders and file bytes as on Linux. Running other programs is not offered there
// (no POSIX shell, no libfaketime): the unit tests that need it skip on Windows.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/process_start.hpp"
#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Set up as the engine's own start sets itself up: binary standard streams, and the zone
// database from the tzdata folder beside the exe (scripts/build-windows puts one there).
const bool kProcessPrepared = (platform::prepare_process(), true);

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = "brisol-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter++) + "-" + std::to_string(rd() % 1000000);
    auto p = fs::temp_directory_path() / name;
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path source_dir() { return BRISOL_SOURCE_DIR; }
// No engine or test tools are built beside the Windows unit tests.
fs::path engine_binary() { return {}; }
fs::path tools_dir() { return {}; }

ProcessResult run_program(const std::vector<std::string>&, const RunOptions&) {
  ProcessResult r;
  r.err = "running programs is not offered by the Windows unit tests";
  return r;
}

ProcessResult run_engine(const std::vector<std::string>& args, const RunOptions& opts) {
  return run_program(args, opts);
}

}  // namespace brisol::testing
