# How pcmlist is installed and packed: a Debian package on Linux (cpack --preset deb), a
# zip with the .exe and its documents as CR LF text for Windows (cpack --preset windows).
set(PCMLIST_MAINTAINER "pcmlist authors <pcmlist@users.invalid>")
set(pack ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  install(TARGETS pcmlist RUNTIME DESTINATION .)
  set(texts "")
  foreach(doc LICENSE:LICENSE.txt:copy README.md:README.txt:copy README.ja.md:README.ja.txt:copy
              pcmlist.1:pcmlist.txt:manual pcmlist.ja.1:pcmlist.ja.txt:manual)
    string(REPLACE ":" ";" doc "${doc}")
    list(GET doc 0 from)
    list(GET doc 1 to)
    list(GET doc 2 how)
    add_custom_command(OUTPUT ${to}
      COMMAND ${pack}/render_text.sh ${how} ${PROJECT_SOURCE_DIR}/${from} ${to}
      DEPENDS ${PROJECT_SOURCE_DIR}/${from} ${pack}/render_text.sh VERBATIM)
    list(APPEND texts ${CMAKE_CURRENT_BINARY_DIR}/${to})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(FILES ${texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
else()
  include(GNUInstallDirs)
  install(TARGETS pcmlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian's way: pages and the changelog compressed with gzip -9n (no name, no time stamp,
  # so the same sources give the same package).
  configure_file(${pack}/changelog.in changelog @ONLY)
  set(compressed "")
  foreach(doc ${PROJECT_SOURCE_DIR}/pcmlist.1:pcmlist.1.gz
              ${PROJECT_SOURCE_DIR}/pcmlist.ja.1:pcmlist.ja.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/changelog:changelog.gz)
    string(REPLACE ":" ";" doc "${doc}")
    list(GET doc 0 from)
    list(GET doc 1 to)
    add_custom_command(OUTPUT ${to}
      COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${from} ${to}
      DEPENDS ${from} VERBATIM)
    list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${to})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pcmlist.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pcmlist.ja.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME pcmlist.1.gz)
  install(FILES ${pack}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PCMLIST_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WAVE sample data as a text table of hex values")
  # CPack puts the summary line above this.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "pcmlist reads a RIFF WAVE file, reports its channel count, sampling rate and
sample width, and writes its samples as two-digit hexadecimal values, 17 to a
line, after a comment line that restates the format: ready to paste into the
source of firmware, games and other programs that embed sounds. It takes 8-
and 16-bit sources of one or two channels, from files and pipes alike. All its
text is Shift_JIS with CR LF line ends, for Japanese DOS and Windows consoles.")
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the pcmlist authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
