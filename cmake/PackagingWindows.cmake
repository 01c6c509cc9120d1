# kelvane-VERSION-win64.zip: both programs, the README and the licence, in one folder.
include(${CMAKE_CURRENT_LIST_DIR}/KelvaneVersion.cmake)

install(TARGETS kelvane-cli RUNTIME DESTINATION .)
if(TARGET kelvane)
  install(TARGETS kelvane RUNTIME DESTINATION .)
endif()
# The README and the licence with Windows' line ends, so that every editor there shows
# their lines.
foreach(doc README.md LICENSE)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${doc} KELVANE_DOC_TEXT)
  string(REPLACE "\r\n" "\n" KELVANE_DOC_TEXT "${KELVANE_DOC_TEXT}")
  string(REPLACE "\n" "\r\n" KELVANE_DOC_TEXT "${KELVANE_DOC_TEXT}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package-docs/${doc} "${KELVANE_DOC_TEXT}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${doc})
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-docs/README.md DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-docs/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "The Kelvane authors")
set(CPACK_PACKAGE_VERSION ${KELVANE_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelvane-${KELVANE_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
