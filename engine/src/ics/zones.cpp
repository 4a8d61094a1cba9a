/*
 * Turns a loosely written zone name into a pointer to a zone of the date library's database. The
 * first lookup builds three maps from that database and the Windows table, and later lookups share
 * them unchanged. The name is tried against the maps in turn, and the library is then asked for
 * the stored database name, not for the caller's text.
 */
#include "ics/zones.hpp"

#include <date/tz.h>

#include <map>
#include <string>
#include <utility>

#include "text/text_forms.hpp"

namespace brisol::ics {

namespace {

struct WindowsZone {
  const char* windows;
  const char* iana;
};

// Generated at build time from CLDR's windowsZones.xml.
constexpr WindowsZone kWindowsZones[] = {
#include "ics/windows_zones_table.inc"
};

struct ZoneNames {
  std::map<std::string, std::string> exact;    // name to itself
  std::map<std::string, std::string> lowered;  // ASCII-lower-cased name to the name
  std::map<std::string, std::string> windows;  // Windows name to database name
};

const ZoneNames& zone_names() {
  static const ZoneNames names = [] {
    ZoneNames out;
    auto add = [&out](const std::string& name) {
      if (name == "localtime") return;
      out.exact.emplace(name, name);
      // emplace keeps the first entry, so of two names differing only in case the earlier one
      // answers.
      out.lowered.emplace(ascii_lower(name), name);
    };
    try {
      const auto& db = date::get_tzdb();
      for (const auto& zone : db.zones) add(std::string(zone.name()));
#if !USE_OS_TZDB
      // A system database lists its links among the zones (they are files there too).
      for (const auto& link : db.links) add(std::string(link.name()));
#endif
    } catch (const std::exception&) {
      // No database: every lookup fails.
    }
    // Runs after the zones are in, because a row whose target the database lacks is dropped.
    for (const auto& row : kWindowsZones) {
      if (out.exact.contains(row.iana)) out.windows.emplace(row.windows, row.iana);
    }
    return out;
  }();
  return names;
}

const date::time_zone* locate(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const std::string* find_name(const std::map<std::string, std::string>& names,
                             const std::string& key) {
  const auto it = names.find(key);
  return it == names.end() ? nullptr : &it->second;
}

}  // namespace

const date::time_zone* lookup_zone(std::string_view name) {
  // The size test keeps a lone quote character from counting as both ends.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) return nullptr;
  const ZoneNames& names = zone_names();
  const std::string text(name);
  const std::string* found = find_name(names.exact, text);
  if (found == nullptr) found = find_name(names.windows, text);
  if (found == nullptr) found = find_name(names.lowered, ascii_lower(text));
  // "/x/America/New_York" tries "x/America/New_York", then "America/New_York", and stops there.
  // These tails must match in exact case.
  for (std::size_t slash = text.find('/'); found == nullptr && slash != std::string::npos;
       slash = text.find('/', slash + 1)) {
    found = find_name(names.exact, text.substr(slash + 1));
  }
  return found == nullptr ? nullptr : locate(*found);
}

}  // namespace brisol::ics
