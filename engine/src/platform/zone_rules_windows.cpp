// Windows: the rules travel with the exe, as the tzdata folder of the download beside it.
#include <windows.h>

#include "platform/windows_text.hpp"
#include "platform/zone_rules.hpp"

namespace brisol::platform {

std::string zone_rules_folder() { return narrow_utf16(running_exe_folder()) + "\\tzdata"; }

std::string_view zone_rules_missing_advice() {
  return "the tzdata folder must sit beside brisol-engine.exe: copy the whole download folder, "
         "not the exe alone";
}

std::string_view zone_rules_damaged_advice() {
  return "the folder is damaged; copy the whole download folder again";
}

}  // namespace brisol::platform
