# What a user installs: on Debian a .deb (cpack -G DEB), on Windows a
# portable zip (the target `portable_zip`) and an installer (the target
# `installer`, with makensis).
# Included last, when every program's install rules are known.

set(VORKELAN_PACKAGE_MAINTAINER "Vorkelan maintainers <maintainers@vorkelan.example>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME vorkelan)
set(CPACK_PACKAGE_VENDOR "Vorkelan maintainers")
set(CPACK_PACKAGE_CONTACT "${VORKELAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert item files to their new line layout")
set(CPACK_PACKAGE_DESCRIPTION
    "Vorkelan converts an item file, a text file with one item per line and
every field ended by a semicolon, in place from its old line layout to the
new one: the category code becomes a Czech category word, a flag and the
day number are added, and lines end with CR LF. The bytes of the texts are
copied unchanged.

This package holds the window vorkelan, with a Czech user interface, and
the command-line companion vorkelan-convert for scripts and batches.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(UNIX AND NOT APPLE)
  # Debian wants the copyright and a changelog beside every package's files.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  include(VorkelanGzip)
  if(VORKELAN_GZIP_FOUND)
    vorkelan_gzip(${PROJECT_BINARY_DIR}/packaging/changelog
                  ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vorkelan_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The icon and the desktop file are picked up by the menus' triggers.
elseif(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VORKELAN_WINDOWS_BITS win64)
    set(VORKELAN_NSIS_TARGET amd64-unicode)
    set(VORKELAN_NSIS_PROGRAM_FILES "$PROGRAMFILES64")
  else()
    set(VORKELAN_WINDOWS_BITS win32)
    set(VORKELAN_NSIS_TARGET x86-unicode)
    set(VORKELAN_NSIS_PROGRAM_FILES "$PROGRAMFILES")
  endif()

  # The read-me: UTF-8 with its byte-order mark and CR LF, which every
  # Notepad shows right.
  if(TARGET vorkelan_win32)
    set(VORKELAN_README_WINDOW
        "vorkelan.exe          okno: \"Vybrat soubor...\", pak \"Provést konverzi\"")
  else()
    set(VORKELAN_README_WINDOW "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/CTIMNE.txt.in
                 ${PROJECT_BINARY_DIR}/packaging/CTIMNE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/CTIMNE.txt DESTINATION .)

  # Both packages hold what `cmake --install` puts into a folder of the build
  # tree: the zip holds the folder itself, the installer puts up its files.
  # Neither builds more than the programs.
  set(package_name vorkelan-${PROJECT_VERSION}-${VORKELAN_WINDOWS_BITS})
  set(stage ${PROJECT_BINARY_DIR}/packaging/${package_name})
  set(files vorkelan-convert.exe CTIMNE.txt)
  set(programs vorkelan-convert)
  set(VORKELAN_NSIS_ICON vorkelan-convert.exe)
  set(VORKELAN_NSIS_SHORTCUT "")
  set(VORKELAN_NSIS_UNSHORTCUT "")
  if(TARGET vorkelan_win32)
    list(APPEND files vorkelan.exe)
    list(APPEND programs vorkelan_win32)
    set(VORKELAN_NSIS_ICON vorkelan.exe)
    set(VORKELAN_NSIS_SHORTCUT "  CreateShortcut \"$SMPROGRAMS\\Vorkelan.lnk\" \"$INSTDIR\\vorkelan.exe\"")
    set(VORKELAN_NSIS_UNSHORTCUT "  Delete \"$SMPROGRAMS\\Vorkelan.lnk\"")
  endif()
  set(VORKELAN_NSIS_FILES "")
  set(VORKELAN_NSIS_DELETE "")
  foreach(file ${files})
    string(APPEND VORKELAN_NSIS_FILES "  File \"${stage}/${file}\"\n")
    string(APPEND VORKELAN_NSIS_DELETE "  Delete \"$INSTDIR\\${file}\"\n")
  endforeach()
  set(VORKELAN_INSTALLER ${PROJECT_BINARY_DIR}/${package_name}-setup.exe)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vorkelan.nsi.in
                 ${PROJECT_BINARY_DIR}/packaging/vorkelan.nsi @ONLY)

  add_custom_target(package_folder
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage}
            --config $<CONFIG> --strip
    COMMENT "Putting up ${package_name}"
    VERBATIM)
  add_dependencies(package_folder ${programs})
  add_custom_target(portable_zip
    COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/${package_name}.zip
    COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/packaging
            ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${package_name}.zip --format=zip
            ${package_name}
    COMMENT "Building ${package_name}.zip"
    VERBATIM)
  add_dependencies(portable_zip package_folder)

  find_program(VORKELAN_MAKENSIS makensis)
  if(VORKELAN_MAKENSIS)
    add_custom_target(installer
      COMMAND ${VORKELAN_MAKENSIS} -V2 -NOCD ${PROJECT_BINARY_DIR}/packaging/vorkelan.nsi
      COMMENT "Building ${package_name}-setup.exe"
      VERBATIM)
    add_dependencies(installer package_folder)
  endif()
endif()

include(CPack)
