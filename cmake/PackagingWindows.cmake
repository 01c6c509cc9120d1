# kelvane-VERSION-win64.zip: both programs, the README and the licence, in one folder.
include(${CMAKE_CURRENT_LIST_DIR}/KelvaneVersion.cmake)

install(TARGETS kelvane-cli RUNTIME DESTINATION .)
if(TARGET kelvane)
  install(TARGETS kelvane RUNTIME DESTINATION .)
endif()
install(FILES README.md DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "The Kelvane authors")
set(CPACK_PACKAGE_VERSION ${KELVANE_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelvane-${KELVANE_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
