# What `cmake --install` puts where, and the packages CPack makes from it. The version of every
# package is the project's own.

set(KESTRUNE_READMES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/README.ja.md)

if(WIN32)
  # One folder to unpack anywhere: Kestrune.exe at the top (files are dropped on it), the READMEs
  # beside it. The program itself is installed at the top by src/.
  install(FILES ${KESTRUNE_READMES} DESTINATION .)
else()
  # The manual page carries the version, so it is generated; man reads it compressed as well.
  set(KESTRUNE_MANUAL ${PROJECT_BINARY_DIR}/man/kestrune.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/kestrune.1.in ${KESTRUNE_MANUAL} @ONLY)
  find_program(KESTRUNE_GZIP gzip)
  if(KESTRUNE_GZIP)
    add_custom_command(OUTPUT ${KESTRUNE_MANUAL}.gz
      COMMAND ${KESTRUNE_GZIP} -9 -n -k -f ${KESTRUNE_MANUAL}
      DEPENDS ${KESTRUNE_MANUAL}
      VERBATIM)
    add_custom_target(kestrune_manual ALL DEPENDS ${KESTRUNE_MANUAL}.gz)
    install(FILES ${KESTRUNE_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${KESTRUNE_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES ${KESTRUNE_READMES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrune)
endif()

set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shortens the feed plunges of NC milling programs (G-code)")
set(CPACK_PACKAGE_DESCRIPTION
  "Kestrune converts NC part programs for milling machines: after a rapid XY move that leads into a feed plunge it inserts a rapid approach move close to the work, blanks rapid retracts directly followed by a plunge, and keeps N block numbers rising across restarts at N0.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME "Kestrune-${PROJECT_VERSION}-win64")
  else()
    set(CPACK_PACKAGE_FILE_NAME "Kestrune-${PROJECT_VERSION}-win32")
  endif()
  # Kestrune.exe at the root of the ZIP, not inside a folder named after the package.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrune developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The libc and libstdc++ the binary was linked against, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
