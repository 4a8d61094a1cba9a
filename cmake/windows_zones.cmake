# Generates the Windows zone name table that feed TZIDs are looked up in: the territory "001"
# rows of CLDR's windowsZones.xml (Debian package unicode-cldr-core) as C++ array rows.
# The build stops here when the file is missing: without it, feeds exported from Windows
# calendars would lose every timed event.
set(BRISOL_WINDOWS_ZONES_XML "/usr/share/unicode/cldr/common/supplemental/windowsZones.xml"
    CACHE FILEPATH "CLDR windowsZones.xml (Debian package unicode-cldr-core)")

if(NOT EXISTS "${BRISOL_WINDOWS_ZONES_XML}")
  message(FATAL_ERROR
    "windowsZones.xml not found at ${BRISOL_WINDOWS_ZONES_XML}: install the Debian package "
    "unicode-cldr-core (scripts/install-deps) or set BRISOL_WINDOWS_ZONES_XML")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BRISOL_WINDOWS_ZONES_XML}")

file(STRINGS "${BRISOL_WINDOWS_ZONES_XML}" _wz_rows REGEX "<mapZone [^>]*territory=\"001\"")
set(_wz_pairs "")
foreach(_row IN LISTS _wz_rows)
  if(NOT _row MATCHES "other=\"([^\"]+)\"")
    continue()
  endif()
  set(_other "${CMAKE_MATCH_1}")
  if(NOT _row MATCHES "type=\"([^\" ]+)")
    continue()
  endif()
  set(_zone "${CMAKE_MATCH_1}")
  # Only plain names reach the C++ literal.
  if(_other MATCHES "[\\\\\"]" OR _zone MATCHES "[\\\\\"]")
    continue()
  endif()
  list(APPEND _wz_pairs "${_other}|${_zone}")
endforeach()
list(LENGTH _wz_pairs _wz_count)
if(_wz_count EQUAL 0)
  message(FATAL_ERROR "${BRISOL_WINDOWS_ZONES_XML} holds no territory \"001\" mapZone rows")
endif()
list(SORT _wz_pairs CASE SENSITIVE)
list(REMOVE_DUPLICATES _wz_pairs)

set(_wz_text "// Generated from ${BRISOL_WINDOWS_ZONES_XML} by cmake/windows_zones.cmake.\n")
string(APPEND _wz_text "// Windows zone name, IANA zone name.\n")
foreach(_pair IN LISTS _wz_pairs)
  string(FIND "${_pair}" "|" _bar)
  string(SUBSTRING "${_pair}" 0 ${_bar} _other)
  math(EXPR _rest "${_bar} + 1")
  string(SUBSTRING "${_pair}" ${_rest} -1 _zone)
  string(APPEND _wz_text "{\"${_other}\", \"${_zone}\"},\n")
endforeach()

set(BRISOL_WINDOWS_ZONES_INC "${PROJECT_BINARY_DIR}/generated/ics/windows_zones_table.inc")
brisol_write_if_changed("${BRISOL_WINDOWS_ZONES_INC}" "${_wz_text}")
