// Windows counterparts of the tests that cannot apply there: the Credential Manager where Linux
// has the Secret Service, the read-only attribute where Linux has permission bits, sharing
// violations (a file another handle holds open without sharing) that Linux does not have, and
// reparse points where Linux has symbolic links. Run under Wine by scripts/test-windows-units.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wincred.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/credentials.hpp"
#include "platform/durable_append.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_read.hpp"
#include "support/child_run.hpp"
#include "support/support.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_child_to_end;
using testing::TempDir;

// Stores a generic credential as the app does: the secret as UTF-16LE text in the blob.
void store_credential(const std::wstring& target, const std::wstring& user,
                      const std::string& blob) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.UserName = user.empty() ? nullptr : const_cast<wchar_t*>(user.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

std::string utf16le_of(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>((unit >> 8) & 0xff);
  }
  return out;
}

TEST(WindowsCredentialManager, ASessionStoredWithCredWriteIsReadBack) {
  const std::wstring json = L"{\"access_token\": \"t\u00e9 \U0001F600\", \"path\": \"C:\\\\x\"}";
  store_credential(L"brisol-unit/session", L"student@example.edu", utf16le_of(json));
  auto read = read_session_credential("brisol-unit/session");
  ASSERT_TRUE(read.has_value()) << fmt_credential_error(read.error());
  EXPECT_EQ(read->user_name, "student@example.edu");
  EXPECT_EQ(read->secret.view(),
            "{\"access_token\": \"t\xc3\xa9 \xf0\x9f\x98\x80\", \"path\": \"C:\\\\x\"}");
  CredDeleteW(L"brisol-unit/session", CRED_TYPE_GENERIC, 0);
}

TEST(WindowsCredentialManager, MissingAndMalformedCredentialsAreErrors) {
  auto missing = read_session_credential("brisol-unit/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(fmt_credential_error(missing.error()),
            "no credential 'brisol-unit/missing' in Credential Manager (error 1168)");

  struct Case {
    const wchar_t* target;
    std::string blob;
    std::string detail;
  } cases[] = {
      {L"brisol-unit/odd", std::string("{\0}", 3), "odd byte count"},
      {L"brisol-unit/surrogate", std::string("\x3d\xd8", 2), "unpaired surrogate"},
  };
  for (const Case& c : cases) {
    store_credential(c.target, L"", c.blob);
    const std::string target = fs::path(c.target).string();
    auto read = read_session_credential(target);
    ASSERT_FALSE(read.has_value()) << target;
    EXPECT_EQ(read.error().kind, CredentialError::Kind::kBadBlob) << target;
    EXPECT_EQ(read.error().detail, c.detail) << target;
    CredDeleteW(c.target, CRED_TYPE_GENERIC, 0);
  }
}

// Sets or clears the read-only attribute, as the file's properties in Explorer do.
void set_read_only(const fs::path& path, bool on) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), on ? attributes | FILE_ATTRIBUTE_READONLY
                                                  : attributes & ~FILE_ATTRIBUTE_READONLY));
}

TEST(WindowsReadOnlyAttribute, AReadOnlyFileIsRefusedAndKeptWhole) {
  TempDir dir;
  const fs::path note = dir / "note.md";
  testing::write_file(note, "old\r\n");
  set_read_only(note, true);

  // (Appends are refused by the system itself on Windows; Wine run as root lets them through,
  // so they are not checked here.)
  auto rewritten = rewrite_file_atomic(note, "new\r\n");
  ASSERT_FALSE(rewritten.has_value());
  EXPECT_EQ(rewritten.error(), std::errc::permission_denied);
  EXPECT_EQ(testing::read_file(note), "old\r\n");
  // Reading is still allowed, and no temporary file is left beside the note.
  auto read = read_whole_file(note);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, "old\r\n");
  EXPECT_EQ(testing::files_in(dir.path()), std::vector<std::string>{"note.md"});

  set_read_only(note, false);
  EXPECT_TRUE(rewrite_file_atomic(note, "new\r\n").has_value());
  EXPECT_EQ(testing::read_file(note), "new\r\n");
}

// A handle held open by another program (an editor, a backup tool) with the given sharing.
class HeldOpen {
 public:
  HeldOpen(const fs::path& path, DWORD share)
      : h_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

TEST(WindowsSharingViolation, AFileHeldWithoutSharingFailsCleanlyAndIsKept) {
  TempDir dir;
  const fs::path note = dir / "note.md";
  const fs::path log = dir / "log.jsonl";
  testing::write_file(note, "old\r\n");
  testing::write_file(log, "{}\n");
  {
    HeldOpen note_held(note, 0);
    HeldOpen log_held(log, 0);
    ASSERT_TRUE(note_held.ok() && log_held.ok());
    EXPECT_FALSE(rewrite_file_atomic(note, "new\r\n").has_value());
    EXPECT_FALSE(read_whole_file(note).has_value());
    EXPECT_FALSE(durable_append_line(log, "{\"a\":1}").has_value());
    EXPECT_FALSE(try_lock_file(log).has_value());
  }
  // The temporary file is gone, the contents are as they were, and once the other handle is
  // closed everything succeeds.
  EXPECT_EQ(testing::files_in(dir.path()), (std::vector<std::string>{"log.jsonl", "note.md"}));
  EXPECT_EQ(testing::read_file(note), "old\r\n");
  EXPECT_EQ(testing::read_file(log), "{}\n");
  EXPECT_TRUE(rewrite_file_atomic(note, "new\r\n").has_value());
  EXPECT_TRUE(durable_append_line(log, "{\"a\":1}").has_value());
  EXPECT_EQ(testing::read_file(note), "new\r\n");
}

// A reader that shares everything lets the engine read and append, but a file held open cannot
// be replaced on Windows: the replacement fails as a whole and leaves the file as it was.
TEST(WindowsSharingViolation, AReaderThatSharesEverythingStillBlocksAReplacement) {
  TempDir dir;
  const fs::path note = dir / "note.md";
  testing::write_file(note, "old\r\n");
  {
    HeldOpen reader(note, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(reader.ok());
    auto read = read_whole_file(note);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, "old\r\n");
    EXPECT_TRUE(durable_append(note, "more\r\n").has_value());
    EXPECT_FALSE(rewrite_file_atomic(note, "new\r\n").has_value());
    EXPECT_EQ(testing::read_file(note), "old\r\nmore\r\n");
    EXPECT_EQ(testing::files_in(dir.path()), std::vector<std::string>{"note.md"});
  }
  EXPECT_TRUE(rewrite_file_atomic(note, "new\r\n").has_value());
  EXPECT_EQ(testing::read_file(note), "new\r\n");
}

// Reparse points: a symbolic link made with CreateSymbolicLinkW, where the system can make one.
bool make_link(const fs::path& link, const fs::path& to) {
  std::error_code ec;
  fs::create_symlink(to, link, ec);
  if (ec) return false;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(WindowsReparsePoints, ALinkIsNeverWrittenThroughByAppendsLocksOrStateFiles) {
  TempDir dir;
  const fs::path outside = dir / "outside.txt";
  testing::write_file(outside, "mine");
  if (!make_link(dir / "probe", outside)) {
    GTEST_SKIP() << "this system makes no reparse point for a symbolic link";
  }
  ASSERT_TRUE(make_link(dir / "journal.jsonl", outside));
  ASSERT_TRUE(make_link(dir / "sync.lock", outside));
  ASSERT_TRUE(make_link(dir / "today.md", outside));
  auto appended = durable_append(dir / "journal.jsonl", "{}\n");
  ASSERT_FALSE(appended.has_value());
  EXPECT_NE(appended.error().find("a symbolic link; refused"), std::string::npos);
  auto locked = try_lock_file(dir / "sync.lock");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().error.message(), "a symbolic link; refused");
  // A state file at a link's name replaces the link itself.
  ASSERT_TRUE(replace_file_at_name(dir / "today.md", "ranked\r\n").has_value());
  EXPECT_EQ(testing::read_file(dir / "today.md"), "ranked\r\n");
  EXPECT_EQ(testing::read_file(outside), "mine");
}

// A child's command line is one text on Windows, split again by the child's C runtime: every
// argument must come through whole, whatever blanks, quotes and backslashes it holds (a
// trailing backslash before the closing quote is the classic fault). platform_probe.exe, built
// beside this program, prints what it received.
TEST(WindowsChildProcess, ArgumentsReachTheChildUnchanged) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const fs::path probe = fs::path(self).parent_path() / "platform_probe.exe";
  if (!fs::exists(probe)) GTEST_SKIP() << "platform_probe.exe is not built beside the tests";
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "say \"hi\"",
      "\"",
      "trailing\\",
      "trailing blank\\",
      "two\\\\",
      "C:\\Program Files\\x\\",
      "back\\\"slash",
      "\\\\server\\share",
      "tab\there",
      "caf\u00e9 \U0001F600",
      "%PATH% ^&|<> !x!",
      "-opt=\"a b\"",
  };
  ChildRequest request{.program = probe.string(), .args = {"print-args"}};
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.timeout = std::chrono::seconds(60);
  const auto run = run_child_to_end(request);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0);
  std::string expected;
  for (const std::string& arg : args) {
    for (unsigned char c : arg) expected += fmt::format("{:02x}", c);
    expected += "\n";
  }
  EXPECT_EQ(run->out, expected);
}

// The wait sleeps on the output pipe and the child at once: output far beyond the pipe's buffer
// is read as it comes, within the default deadline, and capped; a child that closed its output
// is waited for until it exits; a hung one is ended at the deadline, counted from its start.
TEST(WindowsChildProcess, OutputAndExitAreAwaitedTogetherUntilTheDeadline) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::string probe = (fs::path(self).parent_path() / "platform_probe.exe").string();
  if (!fs::exists(probe)) GTEST_SKIP() << "platform_probe.exe is not built beside the tests";

  auto big =
      run_child_to_end({.program = probe, .args = {"write-bytes", "3145728"}, .max_output = 1000});
  ASSERT_TRUE(big.has_value()) << big.error();
  ASSERT_FALSE(big->timed_out);
  EXPECT_EQ(big->exit_code, 0);
  EXPECT_EQ(big->out, std::string(1000, 'x'));

  auto closed_first = run_child_to_end({.program = probe, .args = {"write-bytes", "5", "300"}});
  ASSERT_TRUE(closed_first.has_value()) << closed_first.error();
  ASSERT_FALSE(closed_first->timed_out);
  EXPECT_EQ(closed_first->exit_code, 7);
  EXPECT_EQ(closed_first->out, "xxxxx");

  auto hung = start_child(
      {.program = probe, .args = {"sleep", "30000"}, .timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(hung.has_value()) << hung.error();
  Sleep(400);
  auto late = hung->wait();
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_TRUE(late->timed_out);
}

}  // namespace
}  // namespace brisol::platform
