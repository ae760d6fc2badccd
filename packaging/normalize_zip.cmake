# Run by cpack on the zip it has written, so that any builder gets the same bytes: the
# entries in name order rather than the file system's, and no Unix uid and gid fields (which
# hold the builder's ids); every time the source's (SOURCE_DATE_EPOCH, set in reproducible.cmake).
find_program(strip_nondeterminism strip-nondeterminism)
if(NOT strip_nondeterminism)
  message(FATAL_ERROR "strip-nondeterminism is missing (Debian package strip-nondeterminism)")
endif()
set(time "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(time --timestamp $ENV{SOURCE_DATE_EPOCH})
endif()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${strip_nondeterminism} --type zip ${time} ${zip} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip-nondeterminism failed on ${zip}")
  endif()
endforeach()
