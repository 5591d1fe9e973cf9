# Libraries that offer only the headers they own.
#
# Every include in the tree is written from the top ("net/endpoint.h"), but the top of the tree
# is never an include folder: each library gets a folder of its own in the build tree holding
# links to just its headers, and only targets that link the library see it. A file that includes
# a header of a library its target does not link fails to compile.

# kestrune_library(NAME [HEADERS h...] [SOURCES s...] [PUBLIC libs...] [PRIVATE libs...])
# HEADERS are paths from the top of the tree. A header written NAME=FILE is FILE offered as NAME:
# the way a build picks the one of several per-system headers that its system takes
# ("net/socket_handle.h=net/socket_handle_win32.h"). Without SOURCES the library is an interface
# library (headers only).
function(kestrune_library name)
  cmake_parse_arguments(L "" "" "HEADERS;SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    set(scope PUBLIC)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_PUBLIC})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  foreach(entry ${L_HEADERS})
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 header)
    list(GET parts -1 file)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "${name}: no header ${file}")
    endif()
    get_filename_component(folder ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${file} ${root}/${header} SYMBOLIC)
  endforeach()
  if(L_HEADERS)
    target_include_directories(${name} ${scope} ${root})
  endif()
endfunction()
