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
  # A target marked ZIVO_TEST_PROGRAM (tests/CMakeLists.txt) leaves out the checks of every
  # pointer use (vptr, alignment, null, pointer-overflow); the option must follow
  # -fsanitize=undefined to take effect.
  target_compile_options(zivo_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    $<$<BOOL:$<TARGET_PROPERTY:ZIVO_TEST_PROGRAM>>:-fno-sanitize=vptr,alignment,null,pointer-overflow>)
  target_link_options(zivo_options INTERFACE -fsanitize=address,undefined)
endif()
# The fuzz build (clang): every layer is instrumented for coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets link libFuzzer's main.
if(ZIVO_FUZZ)
  target_compile_options(zivo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zivo_options INTERFACE -fsanitize=address,undefined)
endif()
# The sanitizer build is the test build: most of its time goes into compiling test programs.
# -O1 and line tables only (-g1) halve that against -O2 -g (tests/ and bench/ go further down,
# to -Og), and sanitizer reports still name every frame with its file and line.
if(ZIVO_SANITIZE)
  add_compile_options(-O1 -g1)
  # The sanitizers' bookkeeping is hundreds of thousands of pointers in each program's data; a
  # position-independent program has the loader relocate each one at every start, which was
  # a third of a test daemon's start-up. The test build's programs are linked at fixed
  # addresses (the release build stays position-independent).
  add_link_options(-no-pie)
endif()
# lld links the sanitizer programs in a fraction of the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZIVO_HAVE_LLD)
if(ZIVO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# Thin archives: a layer's objects go into two archives (its folder's and the layer's), which
# then hold only their paths instead of copies.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
# Backtraces of the fatal-signal handler need the symbol names of the executable.
target_link_options(zivo_options INTERFACE -rdynamic)

# zivo_layer(NAME DIR): a layer of src/, each of its files compiled once. Every folder of the
# layer is an object library (<NAME>_<folder>_objs; a layer of one folder: <NAME>_objs) whose
# objects are archived twice, without compiling again:
#   <NAME>_<folder>  one static library per folder (zivo_stack_gatt, zivo_bta_sys, ...), for unit
#                    tests that put fakes in place of the folder's neighbours: the linker takes
#                    from an archive only the objects that something still needs;
#   <NAME>           the whole layer, for the daemon and the tests of whole layers.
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
  # The folders directly below DIR; files directly in DIR make the layer's own object library.
  set(folders "")
  foreach(s ${srcs})
    file(RELATIVE_PATH rel ${dir} ${s})
    if(rel MATCHES "/")
      string(REGEX REPLACE "/.*" "" f "${rel}")
    else()
      set(f ".")
    endif()
    list(APPEND folders "${f}")
    list(APPEND srcs_${f} ${s})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(LENGTH folders nfolders)
  set(objs "")
  foreach(f ${folders})
    if(f STREQUAL "." OR nfolders EQUAL 1)
      set(lib ${name})
    else()
      string(MAKE_C_IDENTIFIER "${name}_${f}" lib)
    endif()
    add_library(${lib}_objs OBJECT ${srcs_${f}})
    target_link_libraries(${lib}_objs PUBLIC zivo_options)
    if(NOT lib STREQUAL name)
      add_library(${lib} STATIC $<TARGET_OBJECTS:${lib}_objs>)
      target_link_libraries(${lib} PUBLIC zivo_options)
    endif()
    list(APPEND objs $<TARGET_OBJECTS:${lib}_objs>)
  endforeach()
  add_library(${name} STATIC ${objs})
  target_link_libraries(${name} PUBLIC zivo_options)
  set(ZIVO_LAYERS ${ZIVO_LAYERS} ${name} CACHE INTERNAL "")
endfunction()

# The source and build folders for tests, benchmarks and the harness, as a generated header
# (zivo_test_paths.h) that only the files using them include: on the compiler's command line
# they would make every compile of a second checkout differ from the first, and no cached
# object could serve it.
set(ZIVO_PATHS_DIR ${PROJECT_BINARY_DIR}/zivo_paths)
file(CONFIGURE OUTPUT ${ZIVO_PATHS_DIR}/zivo_test_paths.h CONTENT
"// Generated by CMake: the source and build folders of this build tree.
#pragma once
#define ZIVO_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\"
#define ZIVO_BINARY_DIR \"${PROJECT_BINARY_DIR}\"
")
add_library(zivo_test_paths INTERFACE)
target_include_directories(zivo_test_paths INTERFACE ${ZIVO_PATHS_DIR})

# zivo_ccache_pch(): under ccache, a compile that includes a precompiled header is cached only
# when ccache may ignore the header's macro definitions and time macros (the tests and
# benchmarks use neither __DATE__ nor __TIME__). Called by the folders whose programs take a
# precompiled header; src/ takes none and keeps ccache's defaults.
macro(zivo_ccache_pch)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endmacro()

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
