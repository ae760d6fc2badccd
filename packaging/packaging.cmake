# How pcmlist is installed and packed. Linux: the tool and its man pages (`cmake --install`,
# which debian/rules uses too: the Debian package is made by dpkg-buildpackage). Windows: a
# zip with the .exe and its documents as CR LF text (cpack --preset windows).
set(pack ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  install(TARGETS pcmlist RUNTIME DESTINATION .)
  set(texts "")
  foreach(doc LICENSE:LICENSE.txt:copy
              packaging/windows/README.txt:README.txt:copy
              packaging/windows/README.ja.txt:README.ja.txt:copy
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
  # The same commit gives the same zip: times from the commit, in UTC; modes fixed; the entries
  # in a fixed order, with no owner.
  set(CPACK_PROJECT_CONFIG_FILE ${pack}/reproducible.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${pack}/normalize_zip.cmake)
  # The files at the zip's top, so that unzipped into a folder they are in that folder, as
  # the Windows README says.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Only CPACK_ variables reach cpack.
  set(CPACK_PCMLIST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
  include(GNUInstallDirs)
  install(TARGETS pcmlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/pcmlist.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/pcmlist.ja.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1
          RENAME pcmlist.1)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the pcmlist authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
