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
#     [CPU_MS <ms>]          cost budget of one input, processor time (default 1000), and
#     [CPU_BASE_MS <ms> CPU_US_PER_BYTE <us>]  a linear one below it (default none)
#     [CPU_CHILDREN]         the target's helper processes' time counts too
#     [OBJECTS <libraries>]  object libraries of instrumented readers (bt_fuzz_objects) shared
#                            between targets
#     [PLANTED <library>]    the same readers with their planted faults compiled in: builds
#                            <name>_planted beside <name>, for the plant check
#     [PLANTS <site> ...]    the planted faults on this target's road (tests/fuzz/plant_check.sh)
#     [PLANT_TESTS <site:kind> ...]  those checked in the tests (the others by plant_all.sh)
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
# Readers built for the loop: assertions on, whatever the build type; coverage for its feedback.
set(BT_FUZZ_COVERAGE -O1 -g -UNDEBUG ${BT_FUZZ_SANITIZE} -fsanitize-coverage=trace-pc,trace-cmp CACHE INTERNAL "")
set(BT_FUZZ_PLANT_CHECK ${CMAKE_SOURCE_DIR}/tests/fuzz/plant_check.sh CACHE INTERNAL "")

# bt_fuzz_sources_of(<out> <target> [EXCLUDE <file names>]): the absolute paths of a library's
# sources, so that targets name the readers by their library and follow a file that moves.
function(bt_fuzz_sources_of out target)
  cmake_parse_arguments(S "" "" "EXCLUDE" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(paths)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME)
    if(name IN_LIST S_EXCLUDE)
      continue()
    endif()
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
    list(APPEND paths ${src})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# bt_fuzz_objects(<name> SOURCES <files> [INCLUDES <folders>] [LIBS <libraries>]
#                 [DEFINES <definitions>] [PLANTED]): readers compiled once with coverage for
# every target that links them. PLANTED compiles their planted faults in
# (util/fuzz_plant.hpp) with the plant itself (tests/fuzz/engine/plant.cpp).
function(bt_fuzz_objects name)
  cmake_parse_arguments(O "PLANTED" "" "SOURCES;INCLUDES;LIBS;DEFINES" ${ARGN})
  set(sources ${O_SOURCES})
  if(O_PLANTED)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/tests/fuzz/engine/plant.cpp)
  endif()
  add_library(${name} OBJECT ${sources})
  target_compile_options(${name} PRIVATE ${BT_FUZZ_COVERAGE})
  target_include_directories(${name} PRIVATE ${O_INCLUDES} ${CMAKE_SOURCE_DIR}/host-shared/src)
  target_compile_definitions(${name} PRIVATE ${O_DEFINES})
  if(O_PLANTED)
    target_compile_definitions(${name} PRIVATE BT_FUZZ_PLANTED)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  # Headers and definitions of the libraries (an object library links nothing itself).
  target_link_libraries(${name} PRIVATE ${O_LIBS})
endfunction()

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
  cmake_parse_arguments(F "CPU_CHILDREN" "DICT;MAX_LEN;TIMEOUT;RSS_LIMIT_MB;SECONDS;ENGINE;CPU_MS;CPU_BASE_MS;CPU_US_PER_BYTE;PLANTED"
                        "SOURCES;LIBS;INCLUDES;SEEDS;FIXTURES;DEPENDS;LABELS;OBJECTS;PLANTS;PLANT_TESTS" ${ARGN})
  foreach(default "MAX_LEN 4096" "TIMEOUT 10" "RSS_LIMIT_MB 2048" "CPU_MS 1000" "CPU_BASE_MS 0"
                  "CPU_US_PER_BYTE 0")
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
    set(objects)
    foreach(lib ${F_OBJECTS})
      list(APPEND objects $<TARGET_OBJECTS:${lib}>)
    endforeach()
    set(variants ${name})
    if(F_PLANTED)
      # The target's own file compiled once for both.
      bt_fuzz_objects(${name}_harness SOURCES ${F_SOURCES} INCLUDES ${F_INCLUDES} LIBS ${F_LIBS})
      add_executable(${name} $<TARGET_OBJECTS:${name}_harness> ${objects})
      add_executable(${name}_planted $<TARGET_OBJECTS:${name}_harness> $<TARGET_OBJECTS:${F_PLANTED}>)
      set_target_properties(${name}_planted PROPERTIES EXCLUDE_FROM_ALL TRUE)
      list(APPEND variants ${name}_planted)
    else()
      add_executable(${name} ${F_SOURCES} ${objects})
      target_compile_options(${name} PRIVATE ${BT_FUZZ_COVERAGE})
      target_include_directories(${name} PRIVATE ${F_INCLUDES})
    endif()
    foreach(exe ${variants})
      target_link_libraries(${exe} PRIVATE bt_fuzz_loop ${F_LIBS})
    endforeach()
  endif()

  set(args -max_len=${F_MAX_LEN} -timeout=${F_TIMEOUT} -rss_limit_mb=${F_RSS_LIMIT_MB})
  if(NOT F_ENGINE STREQUAL "libfuzzer")
    list(APPEND args -cpu_ms=${F_CPU_MS})
    if(F_CPU_US_PER_BYTE)
      list(APPEND args -cpu_base_ms=${F_CPU_BASE_MS} -cpu_us_per_byte=${F_CPU_US_PER_BYTE})
    endif()
    if(F_CPU_CHILDREN)
      list(APPEND args -cpu_children=1)
    endif()
  endif()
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

  if(F_PLANTED)
    # The plant check's list (tests/fuzz/plant_all.sh): one line a site, the planted target
    # and the run's arguments.
    set(lines)
    foreach(site ${F_PLANTS})
      string(JOIN "\t" line ${name} ${site} $<TARGET_FILE:${name}_planted> ${F_SECONDS} ${args} ${seeds})
      string(APPEND lines "${line}\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.plants CONTENT "${lines}")
    foreach(check ${F_PLANT_TESTS})
      string(REPLACE ":" ";" parts ${check})
      list(GET parts 0 site)
      list(GET parts 1 kind)
      set_target_properties(${name}_planted PROPERTIES EXCLUDE_FROM_ALL FALSE)
      set_target_properties(${F_PLANTED} PROPERTIES EXCLUDE_FROM_ALL FALSE)
      add_test(NAME ${name}_plant_${site}_${kind}
        COMMAND ${BT_FUZZ_PLANT_CHECK} $<TARGET_FILE:${name}_planted> ${site}:${kind} ${F_SECONDS}
                ${CMAKE_CURRENT_BINARY_DIR}/${name}.plant.${site}.${kind} ${args} ${seeds})
      set_tests_properties(${name}_plant_${site}_${kind} PROPERTIES LABELS "native;fuzz;${F_LABELS}" TIMEOUT ${bound})
      if(F_FIXTURES)
        set_tests_properties(${name}_plant_${site}_${kind} PROPERTIES FIXTURES_REQUIRED "${F_FIXTURES}")
      endif()
    endforeach()
  endif()
endfunction()
