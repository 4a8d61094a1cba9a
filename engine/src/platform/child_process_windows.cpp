// The Windows form: CreateProcessW with a command line quoted so that the child's standard
// splitting gives back the exact arguments, standard output through a pipe, standard input and
// error on NUL, and the child in a job object so that a timeout ends whatever it started too.
#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <utility>

#include "platform/child_process_system.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

std::string error_text(DWORD code) { return windows_error(code).message(); }

// One argument quoted by the rules CommandLineToArgvW and the C runtime split by: backslashes
// are literal except before a double quote, where they are doubled and the quote escaped.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

HANDLE open_null(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

constexpr DWORD kPipeBuffer = 64 * 1024;

// The output pipe. Ours is a named pipe's end opened for overlapped reads, so that the wait can
// sleep on the pipe and the process at once (an anonymous pipe gives nothing to wait on); the
// child's is a plain inheritable handle. The name is this process's own, and FIRST_PIPE_INSTANCE
// with one instance makes sure the pipe is the one made here; no client from another machine
// may open it.
bool make_output_pipe(HANDLE& read_end, HANDLE& write_end) {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\brisol-child-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1));
  read_end = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kPipeBuffer, 0, nullptr);
  if (read_end == INVALID_HANDLE_VALUE) {
    read_end = nullptr;
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write_end == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    CloseHandle(read_end);
    read_end = nullptr;
    write_end = nullptr;
    SetLastError(err);
    return false;
  }
  return true;
}

// Overlapped reads of the output pipe, one at a time: its event is set when a read completes.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe) : pipe_(pipe) {
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (pending_) {
      // The read must end before its buffer and overlapped structure go.
      CancelIoEx(pipe_, &overlapped_);
      DWORD got = 0;
      GetOverlappedResult(pipe_, &overlapped_, &got, TRUE);
    }
    if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
  }
  bool usable() const { return overlapped_.hEvent != nullptr; }
  HANDLE event() const { return overlapped_.hEvent; }
  bool open() const { return open_; }
  bool failed() const { return failed_; }

  // Takes what completed reads brought (up to `cap` in all, the rest dropped) and starts the next
  // read, until one is pending, the pipe's end (all writers closed it) or an error.
  void pump(std::string& out, std::size_t cap) {
    while (open_) {
      DWORD got = 0;
      if (pending_) {
        if (!GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
          const DWORD err = GetLastError();
          if (err == ERROR_IO_INCOMPLETE) return;
          pending_ = false;
          end(err);
          return;
        }
        pending_ = false;
        keep(out, cap, got);
      }
      ResetEvent(overlapped_.hEvent);
      if (ReadFile(pipe_, buf_, sizeof buf_, nullptr, &overlapped_)) {
        pending_ = true;  // done at once: its count comes from GetOverlappedResult above
        continue;
      }
      const DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        pending_ = true;
        return;
      }
      end(err);
    }
  }

 private:
  void keep(std::string& out, std::size_t cap, DWORD got) {
    const std::size_t room = cap > out.size() ? cap - out.size() : 0;
    out.append(buf_, std::min<std::size_t>(room, got));
  }
  void end(DWORD err) {
    open_ = false;
    if (err != ERROR_BROKEN_PIPE && err != ERROR_PIPE_NOT_CONNECTED) failed_ = true;
  }

  HANDLE pipe_;
  OVERLAPPED overlapped_{};
  char buf_[16 * 1024];
  bool pending_ = false;
  bool open_ = true;
  bool failed_ = false;
};

}  // namespace

struct StartedChild::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;       // the job holding the child and what it starts; null without one
  HANDLE read_end = nullptr;  // the output pipe
  std::chrono::steady_clock::time_point deadline;
  std::size_t max_output = 0;
  bool waited = false;
  std::unique_ptr<PipeReader> reader;  // while the child is waited for
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    reader.reset();  // its read ends before the pipe is closed
    for (HANDLE h : {read_end, job, process}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  // Ends the child and whatever it started, and waits for its end.
  void kill_all() {
    if (job != nullptr) TerminateJobObject(job, 1);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
};

}  // namespace brisol::platform

namespace brisol::platform::child_process_system {

char path_separator() { return ';'; }

bool is_absolute_text(std::string_view text) {
  const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                     text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  const bool unc = text.size() >= 2 && (text[0] == '\\' || text[0] == '/') &&
                   (text[1] == '\\' || text[1] == '/');
  return drive || unc;
}

std::filesystem::path path_of_text(std::string_view text) {
  return std::filesystem::path(widen_utf8(text));
}

std::vector<std::string> program_file_names(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return {};
  // A program file only: a batch file would be run through the command interpreter, whose own
  // quoting rules the arguments were not written for.
  std::vector<std::string> candidates;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".exe" && ext != ".com") return {};
    candidates.emplace_back(name);
  } else {
    candidates.push_back(std::string(name) + ".exe");
    candidates.push_back(std::string(name) + ".com");
  }
  return candidates;
}

bool is_program_file(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::expected<StartedChild, std::string> spawn(const std::filesystem::path& program,
                                               const ChildRequest& request) {
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!make_output_pipe(read_raw, write_raw)) return std::unexpected(error_text(GetLastError()));
  // Only the child's end is inherited.
  Handle read_end(read_raw);
  Handle write_end(write_raw);
  Handle null_in(open_null(GENERIC_READ));
  Handle null_err(open_null(GENERIC_WRITE));

  std::wstring line;
  append_quoted(line, widen_utf8(request.program));
  for (const auto& arg : request.args) {
    line += L' ';
    append_quoted(line, widen_utf8(arg));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = null_err.get();
  PROCESS_INFORMATION info{};
  const std::wstring cwd = request.cwd.empty() ? std::wstring() : request.cwd.native();
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
    const DWORD err = GetLastError();
    return std::unexpected(fmt::format("{}: {}", narrow_utf16(program.native()), error_text(err)));
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (job.get() != nullptr) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  write_end.reset();
  null_in.reset();
  null_err.reset();

  auto state = std::make_unique<StartedChild::State>();
  state->deadline = std::chrono::steady_clock::now() + request.timeout;
  state->max_output = request.max_output;
  state->process = process.release();
  state->job = job.release();
  state->read_end = read_end.release();
  return StartedChild(std::move(state));
}

// The handles stay the state's while the child is waited for: they are closed when the child
// object goes.
bool take_for_wait(State& s) {
  if (s.waited) return false;
  s.waited = true;
  return true;
}

std::optional<std::string> start_reading(State& s) {
  s.reader = std::make_unique<PipeReader>(s.read_end);
  if (!s.reader->usable()) return error_text(GetLastError());
  return std::nullopt;
}

void read_output(State& s, std::string& out) { s.reader->pump(out, s.max_output); }

bool output_open(const State& s) { return s.reader->open(); }

bool output_failed(const State& s) { return s.reader->failed(); }

std::expected<bool, std::string> child_ended(State& s) {
  return WaitForSingleObject(s.process, 0) == WAIT_OBJECT_0;
}

std::chrono::steady_clock::time_point deadline(const State& s) { return s.deadline; }

// Sleeps until a read completes, the child ends or the deadline comes.
void wait_for_news(State& s, bool ended, std::chrono::steady_clock::time_point now) {
  HANDLE waits[2];
  DWORD count = 0;
  if (s.reader->open()) waits[count++] = s.reader->event();
  if (!ended) waits[count++] = s.process;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.deadline - now).count();
  WaitForMultipleObjects(count, waits, FALSE,
                         static_cast<DWORD>(std::min<long long>(left, 60'000)));
}

void kill_child(State& s) { s.kill_all(); }

void kill_leftovers(State& s) {
  if (s.job != nullptr) TerminateJobObject(s.job, 1);
}

int exit_code(const State& s) {
  DWORD code = 0;
  GetExitCodeProcess(s.process, &code);
  return static_cast<int>(code);
}

void end_wait(State& s) { s.reader.reset(); }

}  // namespace brisol::platform::child_process_system

namespace brisol::platform {

StartedChild::StartedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}

StartedChild::StartedChild(StartedChild&& other) noexcept = default;

StartedChild::~StartedChild() {
  if (state_ && !state_->waited) state_->kill_all();
}

}  // namespace brisol::platform
