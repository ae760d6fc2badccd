# Read by cpack before it packs: the zip's times are the source's, not the build's, and in UTC.
# SOURCE_DATE_EPOCH, when the builder sets it, wins; else the last commit's time, else the
# date of debian/changelog's top entry (a source tree without git).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # The commit counts only when the source is the top of its own git tree, not a tarball
  # unpacked inside some other repository.
  execute_process(COMMAND git -C "${CPACK_PCMLIST_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND top STREQUAL CPACK_PCMLIST_SOURCE_DIR)
    execute_process(COMMAND git -C "${CPACK_PCMLIST_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
  else()
    set(failed 1)
  endif()
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_PCMLIST_SOURCE_DIR}/debian/changelog"
                            -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
  endif()
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  else()
    message(WARNING "no commit or changelog date: the zip takes the build's times")
  endif()
endif()
# A zip entry holds a local time without its zone; UTC makes it the same everywhere.
set(ENV{TZ} UTC)
