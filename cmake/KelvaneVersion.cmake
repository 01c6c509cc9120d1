# KELVANE_VERSION: one version for the programs and the packages, the one the window and
# the logs show.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/lib/optimize/Options.h KELVANE_VERSION_LINE
     REGEX "kKelvaneVersion = \"[^\"]+\"")
string(REGEX MATCH "\"([^\"]+)\"" KELVANE_VERSION_MATCH "${KELVANE_VERSION_LINE}")
set(KELVANE_VERSION ${CMAKE_MATCH_1})
if(NOT KELVANE_VERSION)
  message(FATAL_ERROR "kKelvaneVersion not found in lib/optimize/Options.h")
endif()
