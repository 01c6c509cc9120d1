# Writes a C++ header holding PNG files as byte arrays, so the window carries its icon
# without looking for installed files:
#   cmake -DOUTPUT=KelvaneIcons.h -DICON_DIR=data/icons -P EmbedIcons.cmake
# takes every kelvane-SIZE.png there, smallest first.
file(GLOB INPUTS ${ICON_DIR}/kelvane-*.png)
list(SORT INPUTS COMPARE NATURAL)
set(body "")
set(table "")
set(index 0)
foreach(png IN LISTS INPUTS)
  file(READ "${png}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR bytes "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Sixteen bytes a line keeps the header readable in a diff.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " hex "${hex}")
  string(APPEND body "inline constexpr unsigned char kIconPng${index}[] = {\n    ${hex}\n};\n")
  string(APPEND table "    {kIconPng${index}, ${bytes}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated from data/icons by cmake/EmbedIcons.cmake; do not edit.\n#pragma once\n\n#include <cstddef>\n\nnamespace kelvane {\n\n${body}\nstruct EmbeddedPng {\n    const unsigned char* data;\n    size_t size;\n};\n\ninline constexpr EmbeddedPng kKelvaneIconPngs[] = {\n${table}};\n\n}  // namespace kelvane\n")
# Rewritten only when it changes, so an unchanged icon rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
