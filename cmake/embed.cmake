# Writes OUTPUT, a header defining one array of bytes per asset (read as
# text with asset_text()), so that the tool carries its page's CSS and
# script as they stand in their files. Run as
#   cmake -DOUTPUT=x.h -DNAMES=a,b -DFILES=a.css,b.js -P embed.cmake
set(text "// Generated from the report's assets; do not edit.\n#pragma once\n\n#include <cstddef>\n#include <string_view>\n\n")
string(REPLACE "," ";" NAMES "${NAMES}")
string(REPLACE "," ";" FILES "${FILES}")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  string(APPEND text "inline constexpr unsigned char ${name}[] = {\n    ${bytes}};\n\n")
endforeach()
string(APPEND text "template <std::size_t N>\ninline std::string_view asset_text(const unsigned char (&bytes)[N]) {\n  return {reinterpret_cast<const char*>(bytes), N};\n}\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
