# Writes `text` to `path` only when the file does not already hold it, so that a reconfigure that
# generates the same content leaves the file's time alone and rebuilds nothing.
function(brisol_write_if_changed path text)
  set(_old "")
  if(EXISTS "${path}")
    file(READ "${path}" _old)
  endif()
  if(NOT _old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
