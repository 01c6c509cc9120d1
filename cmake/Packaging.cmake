# Installing Kelvane (`cmake --install`) and making its packages with CPack: a Debian
# package and a .tar.gz of the same tree. Platforms other than Linux add their generators
# in the section at the end.
include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/KelvaneVersion.cmake)

# The desktop's name for the window program: its .desktop file, metainfo and icon.
set(KELVANE_APP_ID org.kelvane.Kelvane)
set(KELVANE_DATA ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(KELVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvane)

# Man pages and the changelog go in compressed, as Debian's policy has them (gzip -9n: no
# name or time stamp inside, so the bytes depend only on the text).
find_program(KELVANE_GZIP gzip)
set(KELVANE_GZ_DIR ${CMAKE_CURRENT_BINARY_DIR}/compressed)
function(kelvane_compressed source name out)
  if(KELVANE_GZIP)
    add_custom_command(OUTPUT ${KELVANE_GZ_DIR}/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVANE_GZ_DIR}
                       COMMAND ${KELVANE_GZIP} -9nc ${source} > ${KELVANE_GZ_DIR}/${name}.gz
                       DEPENDS ${source} VERBATIM)
    set(${out} ${KELVANE_GZ_DIR}/${name}.gz PARENT_SCOPE)
  else()
    set(${out} ${source} PARENT_SCOPE)
  endif()
endfunction()
kelvane_compressed(${KELVANE_DATA}/man/kelvane-cli.1 kelvane-cli.1 KELVANE_CLI_MAN)
kelvane_compressed(${KELVANE_DATA}/man/kelvane.1 kelvane.1 KELVANE_WINDOW_MAN)
kelvane_compressed(${KELVANE_DATA}/changelog changelog KELVANE_CHANGELOG)
add_custom_target(kelvane_compressed_docs ALL DEPENDS ${KELVANE_CLI_MAN} ${KELVANE_WINDOW_MAN} ${KELVANE_CHANGELOG})

install(TARGETS kelvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVANE_CLI_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELVANE_DATA}/completion/kelvane-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${KELVANE_DOC_DIR})
# Debian's place for the licence, in its machine-readable form.
install(FILES ${KELVANE_DATA}/copyright ${KELVANE_CHANGELOG} DESTINATION ${KELVANE_DOC_DIR})

if(TARGET kelvane)
  install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KELVANE_WINDOW_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${KELVANE_DATA}/${KELVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KELVANE_DATA}/${KELVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${KELVANE_DATA}/icons/kelvane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${KELVANE_APP_ID}.png)
  endforeach()
  install(FILES ${KELVANE_DATA}/icons/kelvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KELVANE_APP_ID}.svg)
endif()

set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${KELVANE_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvane authors")
set(CPACK_PACKAGE_CONTACT "The Kelvane authors <kelvane@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts Skyrim NIF meshes between the first release and the Special Edition")
# Lines of at most 80 characters, as the package's description shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvane rewrites folders of Skyrim NIF meshes made for the first release\n\
(stream 83) in place into the form the Special Edition loads (stream 100), or\n\
back, and cleans them on the way. It has a window (kelvane) and a command line\n\
(kelvane-cli) that run the same code. Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The programs are built with debugging information for the tests; packages do without.
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The command line's completion is read by bash-completion, where it is installed.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
  find_program(KELVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KELVANE_DPKG_SHLIBDEPS)
    # The libraries the programs really link, with the versions this system builds against.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    if(TARGET kelvane)
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libwxbase3.2-1, libwxgtk3.2-1")
    endif()
  endif()
  # The .deb keeps Debian's own naming (DEB-DEFAULT); this names the .tar.gz.
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

include(CPack)

# The installed layout and the Debian package, checked from an already built tree. The
# sanitizer build's programs need its runtime, so it is not the one to package.
if(KELVANE_TESTS AND NOT KELVANE_SANITIZE)
  if(TARGET kelvane)
    set(KELVANE_HAS_WINDOW 1)
  else()
    set(KELVANE_HAS_WINDOW 0)
  endif()
  add_test(NAME install_layout
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-install.sh ${CMAKE_BINARY_DIR}
                   ${KELVANE_VERSION} ${KELVANE_APP_ID} ${KELVANE_HAS_WINDOW})
  find_program(KELVANE_DPKG_DEB dpkg-deb)
  if(KELVANE_DPKG_DEB)
    add_test(NAME deb_package
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-deb.sh ${CMAKE_BINARY_DIR}
                     ${KELVANE_VERSION} ${KELVANE_HAS_WINDOW})
  endif()
  set_tests_properties(install_layout PROPERTIES TIMEOUT 300)
endif()
