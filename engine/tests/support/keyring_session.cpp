#include "support/keyring_session.hpp"

namespace brisol::testing {

ProcessResult run_in_keyring_session(const fs::path& dir, const std::string& inner,
                                     const std::map<std::string, std::string>& env) {
  const fs::path home = dir / "home";
  const fs::path runtime = dir / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::string script =
      "set -u\n"
      "[ -n \"${DBUS_SESSION_BUS_ADDRESS:-}\" ] || exit 90\n"
      "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets "
      ">/dev/null 2>&1 &\n"
      "keyring=$!\n"
      "trap 'kill $keyring 2>/dev/null; wait $keyring 2>/dev/null' EXIT\n"
      // The daemon owns its bus name once it answers; secret-tool needs it.
      "for i in $(seq 100); do\n"
      "  dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
      "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1 && break\n"
      "  sleep 0.1\n"
      "done\n" +
      inner;
  write_file(dir / "script.sh", script);
  RunOptions opts;
  opts.env = env;
  opts.env["HOME"] = home.string();
  opts.env["XDG_RUNTIME_DIR"] = runtime.string();
  // Only a guard against a keyring that never answers: a script of many engine runs takes minutes
  // under the sanitizers on a busy machine.
  return run_program({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "timeout", "900", "dbus-run-session",
                      "--", "bash", (dir / "script.sh").string()},
                     opts);
}

}  // namespace brisol::testing
