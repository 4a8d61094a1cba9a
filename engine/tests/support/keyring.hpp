// The start of a bash script run inside a private session bus (dbus-run-session): it unlocks a
// fresh gnome-keyring with the Secret Service, stops it when the script exits, and waits until the
// keyring owns its bus name (secret-tool needs it).
#pragma once

#include <string>

namespace brisol::testing {

inline std::string keyring_script_prelude() {
  return "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets "
         ">/dev/null 2>&1 &\n"
         "keyring=$!\n"
         "trap 'kill $keyring 2>/dev/null; wait $keyring 2>/dev/null' EXIT\n"
         "for i in $(seq 100); do\n"
         "  dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
         "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1 && "
         "break\n"
         "  sleep 0.1\n"
         "done\n";
}

}  // namespace brisol::testing
