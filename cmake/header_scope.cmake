# lumdo_header_scope(<target> <PUBLIC|PRIVATE|INTERFACE> ROOT <dir> PATHS <path>...)
#
# Gives <target> an include directory that holds only the named files or
# folders of <dir> (linked in, under the same relative paths), so that the
# target, and with PUBLIC or INTERFACE whatever links it, can include what
# it offers and nothing else. This is how the build keeps the layers' rule:
# a layer sees the layers below it because it links them, and nothing else.
function(lumdo_header_scope target visibility)
  cmake_parse_arguments(PARSE_ARGV 2 scope "" "ROOT" "PATHS")
  set(dir ${CMAKE_BINARY_DIR}/header-scopes/${target})
  foreach(path ${scope_PATHS})
    get_filename_component(parent ${dir}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${dir}/${path})
      file(CREATE_LINK ${scope_ROOT}/${path} ${dir}/${path} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${visibility} ${dir})
endfunction()
