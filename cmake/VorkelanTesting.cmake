# vorkelan_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# One GoogleTest executable, its cases registered with ctest one by one.
# Cross-built programs run under the emulator once for all their cases
# (GTestOnce.cmake); native ones once per case.
include(GoogleTest)
function(vorkelan_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VORKELAN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    vorkelan_run_once(${name} EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR} LABELS ${ARG_LABELS})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vorkelan_run_once(<target> EMULATOR <command...> [LABELS <labels...>])
# The GoogleTest program <target> run by <command> (Wine, or a script that
# starts it) once for all its cases, each case a ctest test of its own
# (GTestOnce.cmake). <command> gets the program and GoogleTest's options.
function(vorkelan_run_once name)
  cmake_parse_arguments(ARG "" "" "EMULATOR;LABELS" ${ARGN})
  set(state ${CMAKE_CURRENT_BINARY_DIR}/gtest-once)
  file(MAKE_DIRECTORY ${state})
  set(include_file ${state}/${name}.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(NAME [==[${name}]==])
set(CMAKE [==[${CMAKE_COMMAND}]==])
set(EMULATOR [==[${ARG_EMULATOR}]==])
set(EXE [==[$<TARGET_FILE:${name}>]==])
set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(LABELS [==[${ARG_LABELS}]==])
set(STATE [==[${state}]==])
set(SCRIPT [==[${PROJECT_SOURCE_DIR}/cmake/GTestOnce.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/GTestOnce.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vorkelan_add_skipped_test(<name> <reason> [LABELS <labels...>])
# A test that can't run in this build tree, registered all the same so that
# ctest shows it as skipped, saying why, rather than counting one fewer.
# scripts/lib.sh takes the reason from the "SKIP: " line.
function(vorkelan_add_skipped_test name reason)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "SKIP: ${reason}")
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}" SKIP_REGULAR_EXPRESSION "^SKIP: ")
endfunction()
