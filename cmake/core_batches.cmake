# The engine's sources compile in batches: one object per few sources of the same folder, so the
# heavy headers they share (JSON, fmt, the date library, the standard library) are read and
# instantiated once per batch instead of once per source. That halves the library's compile time.
#
# A batch is one translation unit, so names local to one source (an anonymous namespace, a static
# function) meet their neighbours'. The sources in BRISOL_CORE_ALONE define such a name twice
# within their folder and compile alone; a new clash shows up as a redefinition error naming both
# places, mended by renaming one or by adding the source here. platform/ compiles alone
# throughout: its Windows forms include the system headers, whose macros must not leak into
# their neighbours.
set(BRISOL_CORE_BATCH 8 CACHE STRING "Engine sources compiled together in one object (1: one each)")

set(BRISOL_CORE_ALONE
  engine/src/approvals/apply_amendment.cpp
  engine/src/calendar/feed_events.cpp
  engine/src/calendar/series_class.cpp
  engine/src/coursework/grades.cpp
  engine/src/coursework/service_path.cpp
  engine/src/coursework/task_writer.cpp
  engine/src/coursework/zybooks_source.cpp
  engine/src/items/issue_notes.cpp
)

function(brisol_batch_core_sources target)
  if(BRISOL_CORE_BATCH LESS_EQUAL 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(alone)
  foreach(rel IN LISTS BRISOL_CORE_ALONE)
    list(APPEND alone "${PROJECT_SOURCE_DIR}/${rel}")
  endforeach()
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/engine/src" "${src}")
    string(REGEX REPLACE "/.*" "" folder "${rel}")
    if(folder STREQUAL "platform" OR src IN_LIST alone)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    if(NOT DEFINED count_${folder})
      set(count_${folder} 0)
    endif()
    math(EXPR batch "${count_${folder}} / ${BRISOL_CORE_BATCH}")
    math(EXPR count_${folder} "${count_${folder}} + 1")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${folder}_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
