// A private Secret Service kept running in the background (for runs started one by one, as the
// crash test and the sync tests make them): a D-Bus session bus of its own with an unlocked
// gnome-keyring holding the given credentials, under a private HOME and XDG_RUNTIME_DIR in `dir`,
// until destroyed. The caller's session bus is never used.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace brisol::testing {

class KeyringDaemon {
 public:
  struct Credential {
    std::string target, user, secret;
  };
  KeyringDaemon(const std::filesystem::path& dir, const std::vector<Credential>& credentials);
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Whether the keyring came up with every credential stored.
  bool ready() const { return !address_.empty(); }
  // DBUS_SESSION_BUS_ADDRESS, HOME and XDG_RUNTIME_DIR for a run that reads it.
  std::map<std::string, std::string> env() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace brisol::testing
