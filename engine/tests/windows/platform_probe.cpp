// A test-only program for the Windows build, driven under Wine by scripts/test-windows-platform:
// it takes and holds the vault lock, rewrites a file atomically in a loop until it is killed, and
// stores and reads credentials in the Credential Manager, each through the engine's own code; and
// answers the zone walk (tools/zone_walk.hpp) with the Windows build's zone rules.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <fmt/format.h>
#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/credentials.hpp"
#include "platform/process_start.hpp"
#include "vault/vault.hpp"
#include "../tools/zone_walk.hpp"

namespace {

std::wstring widen(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void say(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

int vault_lock(const std::string& vault, bool hold) {
  auto lock = brisol::vault::lock_vault(vault);
  if (lock.is_busy()) {
    say("busy");
    return 0;
  }
  if (!lock.is_locked()) {
    say("io: " + lock.error());
    return 1;
  }
  say("locked");
  if (hold) {
    std::string line;
    std::getline(std::cin, line);  // held until the driver closes the pipe or kills us
  }
  return 0;
}

// Rewrites the file over and over with one of two whole texts of `size` bytes, so that a kill
// lands in the middle of a write, a flush or a rename.
int replace_loop(const std::string& path, std::size_t size) {
  const std::string texts[2] = {std::string(size, 'a') + "\r\n", std::string(size, 'b') + "\r\n"};
  for (unsigned long i = 0;; ++i) {
    if (auto done = brisol::platform::rewrite_file_atomic(path, texts[i % 2]); !done) {
      say("error: " + done.error().message());
      return 1;
    }
    if (i == 0) say("started");
  }
}

int credential_write(const std::string& target, const std::string& user,
                     const std::string& secret) {
  std::wstring wide_target = widen(target);
  std::wstring wide_user = widen(user);
  const std::wstring blob = widen(secret);  // stored as UTF-16LE, as the app writes it
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = wide_target.data();
  credential.UserName = wide_user.empty() ? nullptr : wide_user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(blob.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) {
    say("error " + std::to_string(GetLastError()));
    return 1;
  }
  say("stored");
  return 0;
}

int credential_read(const std::string& target) {
  auto read = brisol::platform::read_session_credential(target);
  if (!read) {
    say(brisol::platform::fmt_credential_error(read.error()));
    return 0;
  }
  say("user=" + read->user_name);
  say("secret=" + std::string(read->secret.view()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  brisol::platform::prepare_process();
  const std::vector<std::string> args = brisol::platform::command_line_arguments(argc, argv);
  const std::string what = args.size() > 1 ? args[1] : "";
  if (what == "vault-lock-hold" && args.size() == 3) return vault_lock(args[2], true);
  if (what == "vault-lock-try" && args.size() == 3) return vault_lock(args[2], false);
  if (what == "replace-loop" && args.size() == 4) return replace_loop(args[2], std::stoul(args[3]));
  if (what == "credential-write" && args.size() == 5)
    return credential_write(args[2], args[3], args[4]);
  if (what == "credential-read" && args.size() == 3) return credential_read(args[2]);
  // Each argument after the mode, as the program received it, one per line in hexadecimal (an
  // argument may hold anything but NUL).
  if (what == "print-args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      std::string hex;
      for (unsigned char c : args[i]) hex += fmt::format("{:02x}", c);
      say(hex);
    }
    return 0;
  }
  // COUNT bytes on standard output, in blocks; then, with a second number, a sleep of that many
  // milliseconds with the output closed, before the exit code 7.
  if (what == "write-bytes" && (args.size() == 3 || args.size() == 4)) {
    const std::string block(4096, 'x');
    for (std::size_t left = std::stoul(args[2]); left > 0;) {
      const std::size_t n = std::min(left, block.size());
      std::fwrite(block.data(), 1, n, stdout);
      left -= n;
    }
    std::fflush(stdout);
    if (args.size() == 3) return 0;
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    Sleep(static_cast<DWORD>(std::stoul(args[3])));
    return 7;
  }
  // The zone walk's questions on standard input (engine/tests/oracles/zone_oracle.py).
  if (what == "zone-walk" && args.size() == 2) return brisol::zone_walk::run(std::cin, std::cout);
  if (what == "sleep" && args.size() == 3) {
    Sleep(static_cast<DWORD>(std::stoul(args[2])));
    return 0;
  }
  std::cerr << "usage: platform_probe vault-lock-hold|vault-lock-try VAULT | replace-loop FILE SIZE"
               " | credential-write TARGET USER SECRET | credential-read TARGET"
               " | print-args ARG... | write-bytes COUNT [MS] | zone-walk | sleep MS\n";
  return 2;
}
