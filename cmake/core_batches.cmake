# The engine's sources compile in batches: one object per few sources of the same folder, so the
# heavy headers they share (JSON, fmt, the date library, the standard library) are read and
# instantiated once per batch instead of once per source. Sixteen to a batch costs about a quarter
# less compile time than eight, and eight half as much as one each.
#
# A batch is one translation unit, so names local to one source (an anonymous namespace, a static
# function) meet their neighbours'. Two sources that define the same such name are listed in
# BRISOL_CORE_APART and go to different batches; a source whose local name shadows one that a
# header of its folder declares, and so meets every source including that header, is listed in
# BRISOL_CORE_ALONE and compiles alone. A new clash shows up as a redefinition or an ambiguity
# error naming both places, mended by renaming one or by a line here. platform/ compiles alone
# throughout: its Windows forms include the system headers, whose macros must not leak into
# their neighbours.
set(BRISOL_CORE_BATCH 16 CACHE STRING "Engine sources compiled together in one object (1: one each)")

set(BRISOL_CORE_ALONE
  engine/src/calendar/feed_events.cpp
  engine/src/sync/sync_fields.cpp
  engine/src/mail/mail_applied.cpp
)

# Pairs of sources (under engine/src) that define the same file-local name.
set(BRISOL_CORE_APART
  "approvals/amendments.cpp|approvals/apply_amendment.cpp"
  "campus/carry_pass.cpp|campus/events_phase.cpp"
  "commitments/commitments_phase.cpp|commitments/proposals.cpp"
  "commitments/commitments_phase.cpp|commitments/series_file.cpp"
  "coursework/coursework_command.cpp|coursework/grades.cpp"
  "coursework/lms_ingest.cpp|coursework/service_path.cpp"
  "coursework/lms_ingest.cpp|coursework/task_writer.cpp"
  "coursework/service_path.cpp|coursework/vhl_source.cpp"
  "coursework/vhl_source.cpp|coursework/zybooks_source.cpp"
  "items/info.cpp|items/issue_notes.cpp"
  "rank/fold_check.cpp|rank/reapply_check.cpp"
  "vault/config.cpp|vault/note.cpp"
  "vault/run_lock.cpp|vault/writer_lock.cpp"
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
    # The first batch of its folder (in path order) that has room and holds no source it clashes
    # with: the same sources always give the same batches.
    set(batch 0)
    while(TRUE)
      set(members "${members_${folder}_${batch}}")
      list(LENGTH members count)
      set(fits FALSE)
      if(count LESS BRISOL_CORE_BATCH)
        set(fits TRUE)
        foreach(member IN LISTS members)
          if("${member}|${rel}" IN_LIST BRISOL_CORE_APART OR
             "${rel}|${member}" IN_LIST BRISOL_CORE_APART)
            set(fits FALSE)
            break()
          endif()
        endforeach()
      endif()
      if(fits)
        break()
      endif()
      math(EXPR batch "${batch} + 1")
    endwhile()
    list(APPEND members_${folder}_${batch} "${rel}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${folder}_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
