# Shared build settings and helper functions of the project.

set(ZIVO_SRC_DIR ${PROJECT_SOURCE_DIR}/src)

add_library(zivo_options INTERFACE)
target_include_directories(zivo_options INTERFACE ${ZIVO_SRC_DIR})
target_compile_options(zivo_options INTERFACE
  -Wall -Wextra -Wcast-function-type -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<BOOL:${ZIVO_WERROR}>:-Werror>)
target_compile_definitions(zivo_options INTERFACE _GNU_SOURCE)
find_package(Threads REQUIRED)
target_link_libraries(zivo_options INTERFACE Threads::Threads rt)
if(ZIVO_SANITIZE)
  target_compile_options(zivo_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zivo_options INTERFACE -fsanitize=address,undefined)
endif()
# The fuzz build (clang): every layer is instrumented for coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets link libFuzzer's main.
if(ZIVO_FUZZ)
  target_compile_options(zivo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zivo_options INTERFACE -fsanitize=address,undefined)
endif()
# Backtraces of the fatal-signal handler need the symbol names of the executable.
target_link_options(zivo_options INTERFACE -rdynamic)

# zivo_layer(NAME DIR): one static library per layer, built from every .cc file under DIR.
# Layers call each other in both directions (lower layers reach registered callbacks and a
# few upward entry points), so executables link all layers as one rescanned group.
set(ZIVO_LAYERS "" CACHE INTERNAL "")
function(zivo_layer name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.c)
  # The process entry point is compiled into the executable only.
  list(FILTER srcs EXCLUDE REGEX "/server_main\\.cc$")
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC zivo_options)
  set(ZIVO_LAYERS ${ZIVO_LAYERS} ${name} CACHE INTERNAL "")
endfunction()

# zivo_add_subdirs(DIR): adds every folder below DIR that has a CMakeLists.txt, so that a new
# test or benchmark folder needs no edit of a shared file.
function(zivo_add_subdirs dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()
