# Fuzz targets: bt_fuzz_target() builds a target around an `LLVMFuzzerTestOneInput` and
# adds its bounded run to the tests (label `fuzz`, tests/fuzz/run_fuzz.sh).
#
#   bt_fuzz_target(<name>
#     SOURCES <files>        the target file and the readers it calls, built with coverage
#     [LIBS <libraries>]     linked as they are (no coverage; ASan still sees their heap)
#     [INCLUDES <folders>]
#     [SEEDS <folders>]      committed seeds, and folders written by FIXTURES (read only)
#     [FIXTURES <names>]     test fixtures that must run first (they write seed folders)
#     [DICT <file>]          a libFuzzer dictionary
#     [MAX_LEN <bytes>]      largest input (default 4096)
#     [TIMEOUT <s>]          bound of one input (default 10)
#     [RSS_LIMIT_MB <mb>]    bound of the process, and of one allocation (default 2048)
#     [SECONDS <s>]          length of the run in the tests (default BRIMTALK_FUZZ_SECONDS)
#     [ENGINE libfuzzer]     clang + libFuzzer, for code free of std::expected (clang 14
#                            cannot compile libstdc++ 12's); DEPENDS then lists the headers
#     [DEPENDS <files>]
#     [LABELS <labels>])
#
# The default engine is tests/fuzz/engine/loop.cpp: g++, ASan + UBSan and a coverage-guided
# mutation loop with libFuzzer's command line. Either way the target is the executable
# <name> in its folder, and the run's new inputs are kept in <binary dir>/<name>.run/corpus.
include_guard(GLOBAL)

set(BRIMTALK_FUZZ_SECONDS 30 CACHE STRING "Length of each fuzz target's run in the tests, in seconds")
# Cached: the guard includes this file once, and a plain variable would stay in that folder.
set(BT_FUZZ_RUNNER ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzz.sh CACHE INTERNAL "")
set(BT_FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer CACHE INTERNAL "")

function(bt_fuzz_engine_library)
  if(TARGET bt_fuzz_loop)
    return()
  endif()
  # The loop itself carries no coverage: only the target's edges count.
  add_library(bt_fuzz_loop STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/engine/loop.cpp)
  target_compile_options(bt_fuzz_loop PRIVATE -O2 -g ${BT_FUZZ_SANITIZE})
  target_link_options(bt_fuzz_loop INTERFACE ${BT_FUZZ_SANITIZE})
  target_link_libraries(bt_fuzz_loop INTERFACE Threads::Threads)
endfunction()

function(bt_fuzz_target name)
  cmake_parse_arguments(F "" "DICT;MAX_LEN;TIMEOUT;RSS_LIMIT_MB;SECONDS;ENGINE"
                        "SOURCES;LIBS;INCLUDES;SEEDS;FIXTURES;DEPENDS;LABELS" ${ARGN})
  foreach(default "MAX_LEN 4096" "TIMEOUT 10" "RSS_LIMIT_MB 2048")
    string(REPLACE " " ";" default ${default})
    list(GET default 0 key)
    list(GET default 1 value)
    if(NOT F_${key})
      set(F_${key} ${value})
    endif()
  endforeach()
  if(NOT F_SECONDS)
    set(F_SECONDS ${BRIMTALK_FUZZ_SECONDS})
  endif()
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})

  if(F_ENGINE STREQUAL "libfuzzer")
    find_program(BT_FUZZ_CLANGXX NAMES clang++-14 clang++)
    if(NOT BT_FUZZ_CLANGXX)
      if(BRIMTALK_FUZZ)
        message(FATAL_ERROR "BRIMTALK_FUZZ needs clang++")
      endif()
      message(STATUS "clang++ not found: the fuzz target ${name} is not built")
      return()
    endif()
    # libFuzzer needs clang while the build uses g++: direct clang++ calls.
    set(flags -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    foreach(dir ${F_INCLUDES})
      list(APPEND flags -I${dir})
    endforeach()
    set(objects)
    foreach(src ${F_SOURCES})
      get_filename_component(src ${src} ABSOLUTE)
      get_filename_component(stem ${src} NAME_WE)
      set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.${stem}.fuzz.o)
      add_custom_command(OUTPUT ${obj}
        COMMAND ${BT_FUZZ_CLANGXX} ${flags} -c ${src} -o ${obj}
        DEPENDS ${src} ${F_DEPENDS}
        COMMENT "Compiling ${stem} for ${name} (clang)"
        VERBATIM)
      list(APPEND objects ${obj})
    endforeach()
    add_custom_command(OUTPUT ${fuzzer}
      COMMAND ${BT_FUZZ_CLANGXX} ${flags} ${objects} ${F_LIBS} -o ${fuzzer}
      DEPENDS ${objects}
      COMMENT "Linking ${name} (libFuzzer)"
      VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${fuzzer})
  else()
    bt_fuzz_engine_library()
    add_executable(${name} ${F_SOURCES})
    # Assertions on, whatever the build type; coverage for the loop's feedback.
    target_compile_options(${name} PRIVATE -O1 -g -UNDEBUG ${BT_FUZZ_SANITIZE}
                           -fsanitize-coverage=trace-pc,trace-cmp)
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
    target_link_libraries(${name} PRIVATE bt_fuzz_loop ${F_LIBS})
  endif()

  set(args -max_len=${F_MAX_LEN} -timeout=${F_TIMEOUT} -rss_limit_mb=${F_RSS_LIMIT_MB})
  if(F_DICT)
    get_filename_component(F_DICT ${F_DICT} ABSOLUTE)
    list(APPEND args -dict=${F_DICT})
  endif()
  set(seeds)
  foreach(dir ${F_SEEDS})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND seeds ${dir})
  endforeach()
  add_test(NAME ${name}
    COMMAND ${BT_FUZZ_RUNNER} ${fuzzer} ${F_SECONDS} ${CMAKE_CURRENT_BINARY_DIR}/${name}.run ${args} ${seeds})
  math(EXPR bound "${F_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS "native;fuzz;${F_LABELS}" TIMEOUT ${bound})
  if(F_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${F_FIXTURES}")
  endif()
endfunction()
