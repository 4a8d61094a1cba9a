// The Windows form of the shared test helpers (support/support.hpp) for the unit tests run under
// Wine: temporary folders and file bytes as on Linux. Running other programs is not offered there
// (no POSIX shell, no libfaketime): the unit tests that need it skip on Windows.
#include <winsock2.h>
// winsock2.h before windows.h, which would bring the old winsock in.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/process_start.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Set up as the engine's own start sets itself up: binary standard streams, and the zone
// database from the tzdata folder beside the exe (scripts/build-windows puts one there).
const bool kProcessPrepared = (platform::prepare_process(), true);

}  // namespace

unsigned long test_process_id() { return GetCurrentProcessId(); }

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

// No FIFOs and no POSIX programs on Windows: the tests that need them skip before they get here.
bool make_fifo(const fs::path&) { return false; }

bool set_modified_time(const fs::path& path, std::chrono::system_clock::time_point when) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr long long kFrom1601 = 116444736000000000LL;
  const long long steps =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 +
      kFrom1601;
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(steps & 0xffffffff);
  written.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return ok;
}
int open_inheritable(const fs::path&) { return -1; }
void close_descriptor(int) {}
SleepingChild::SleepingChild() = default;
SleepingChild::~SleepingChild() = default;

RawCapture::RawCapture() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  socket_ = static_cast<long long>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(s, 1);
  thread_ = std::thread([this, s] {
    const SOCKET conn = ::accept(s, nullptr, nullptr);
    if (conn == INVALID_SOCKET) return;
    serve(static_cast<long long>(conn));
  });
}

void RawCapture::serve(long long conn) {
  const auto s = static_cast<SOCKET>(conn);
  char buf[4096];
  while (raw_.find("\r\n\r\n") == std::string::npos) {
    const int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw_.append(buf, static_cast<std::size_t>(n));
  }
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  ::send(s, reply.data(), static_cast<int>(reply.size()), 0);
  ::closesocket(s);
}

RawCapture::~RawCapture() {
  if (thread_.joinable()) thread_.join();
  ::closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

std::string RawCapture::head() {
  if (thread_.joinable()) thread_.join();
  return raw_.substr(0, raw_.find("\r\n\r\n") + 2);
}

}  // namespace brisol::testing
