# A GoogleTest program under an emulator (Wine), run once with all its cases
# in one process, each case still a ctest test of its own.
#
# Starting the emulator once per case is slow, and each start is one more
# chance for Wine's client to lose its server. So ctest gets, per program:
#   <name>.run    a fixture setup that runs the whole program once, writing
#                 its JSON report, and files each case's result;
#   Suite.Case    one test per case that reads its result from there.
#
# Used in two ways:
#   include()d from a ctest include file (see vorkelan_add_test): declares
#     the tests, listing the program's cases first when it has changed;
#   cmake -DMODE=run|check ... -P GTestOnce.cmake: the tests' commands.

cmake_minimum_required(VERSION 3.21)

# What Wine prints when its client loses the server mid-run: nothing the
# program did, so the one program is run once more. Any other failure stands.
set(_vorkelan_wine_lost "wine client error:[0-9a-fx]+: (recvmsg|read|write): Connection reset by peer")

# _vorkelan_emulated(<out> <stale> <args...>): runs EMULATOR EXE args,
# output and errors merged into <out>, its exit status in <out>_rc; once
# more after a Wine client error, saying so. The file <stale> (none if
# empty), which the program writes, is removed before each attempt, so that
# what is there afterwards is that attempt's.
function(_vorkelan_emulated out stale)
  foreach(attempt 1 2)
    if(NOT stale STREQUAL "")
      file(REMOVE "${stale}")
    endif()
    execute_process(COMMAND ${EMULATOR} "${EXE}" ${ARGN}
      WORKING_DIRECTORY "${WORKDIR}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
    if(attempt EQUAL 1 AND text MATCHES "${_vorkelan_wine_lost}")
      message("${text}")
      message("== ${EXE}: Wine's client lost its server (\"${CMAKE_MATCH_0}\"); running it once more")
      continue()
    endif()
    break()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
  set(${out}_rc "${rc}" PARENT_SCOPE)
endfunction()

function(_vorkelan_result_file out case)
  string(MD5 hash "${case}")
  set(${out} "${RESULTS}/${hash}.txt" PARENT_SCOPE)
endfunction()

# _vorkelan_skip_reasons(<out> <output>): from a GoogleTest program's
# output, "Suite.Case" and the first line of its GTEST_SKIP message, a
# pair after pair.
function(_vorkelan_skip_reasons out output)
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(pairs "")
  set(running "")
  set(after_skipped FALSE)
  foreach(line IN LISTS lines)
    if(after_skipped AND NOT running STREQUAL "" AND NOT line STREQUAL "")
      list(APPEND pairs "${running}" "${line}")
      set(running "")
    endif()
    set(after_skipped FALSE)
    if(line MATCHES "^\\[ RUN      \\] (.+)$")
      set(running "${CMAKE_MATCH_1}")
    elseif(line MATCHES ": Skipped$")
      set(after_skipped TRUE)
    endif()
  endforeach()
  set(${out} "${pairs}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND MODE STREQUAL "run")
  # REQUIRES: EMULATOR, EXE, WORKDIR, REPORT, RESULTS, LIST (the listed
  # cases, a CMake list in a file).
  file(REMOVE_RECURSE "${RESULTS}")
  file(MAKE_DIRECTORY "${RESULTS}")
  # Relative: under Wine, GoogleTest takes /a/b for a path below the
  # working folder.
  file(RELATIVE_PATH report_name "${WORKDIR}" "${REPORT}")
  _vorkelan_emulated(output "${REPORT}" --gtest_output=json:${report_name})
  message("${output}")
  if(NOT EXISTS "${REPORT}")
    message(FATAL_ERROR "${EXE} exited with ${output_rc} and wrote no report: it died before its cases ended")
  endif()
  _vorkelan_skip_reasons(skip_reasons "${output}")
  file(READ "${LIST}" listed)
  file(READ "${REPORT}" report)
  string(JSON suites LENGTH "${report}" testsuites)
  set(failed 0)
  set(reported "")
  math(EXPR last_suite "${suites} - 1")
  foreach(s RANGE ${last_suite})
    string(JSON suite GET "${report}" testsuites ${s} name)
    string(JSON cases LENGTH "${report}" testsuites ${s} testsuite)
    math(EXPR last_case "${cases} - 1")
    foreach(c RANGE ${last_case})
      string(JSON case GET "${report}" testsuites ${s} testsuite ${c} name)
      string(JSON result GET "${report}" testsuites ${s} testsuite ${c} result)
      # A DISABLED_ case: listed nowhere, run nowhere.
      if(result STREQUAL "SUPPRESSED")
        continue()
      endif()
      list(APPEND reported "${suite}.${case}")
      string(JSON failures ERROR_VARIABLE none LENGTH "${report}" testsuites ${s} testsuite ${c} failures)
      set(text "")
      if(failures GREATER 0)
        math(EXPR last_failure "${failures} - 1")
        foreach(f RANGE ${last_failure})
          string(JSON failure GET "${report}" testsuites ${s} testsuite ${c} failures ${f} failure)
          string(APPEND text "${failure}\n")
        endforeach()
        set(verdict FAILED)
        math(EXPR failed "${failed} + 1")
      elseif(result STREQUAL "SKIPPED")
        set(verdict SKIPPED)
        list(FIND skip_reasons "${suite}.${case}" at)
        if(at GREATER_EQUAL 0)
          math(EXPR at "${at} + 1")
          list(GET skip_reasons ${at} reason)
          set(text "${reason}\n")
        endif()
      elseif(result STREQUAL "COMPLETED")
        set(verdict PASSED)
      else()
        set(verdict "FAILED (${result})")
        math(EXPR failed "${failed} + 1")
      endif()
      _vorkelan_result_file(file "${suite}.${case}")
      file(WRITE "${file}" "${verdict}\n${text}")
    endforeach()
  endforeach()
  # Each case listed is in the report, and nothing else: a case run but not
  # listed (a listing cut short, say) would have no test to fail in.
  set(unlisted "${reported}")
  if(listed)
    list(REMOVE_ITEM unlisted ${listed})
  endif()
  set(unreported "${listed}")
  if(reported)
    list(REMOVE_ITEM unreported ${reported})
  endif()
  if(unlisted OR unreported)
    # Listed afresh when ctest next starts.
    file(REMOVE "${LIST}")
    list(JOIN unlisted ", " unlisted)
    list(JOIN unreported ", " unreported)
    message(FATAL_ERROR "${EXE}: its report and its list of cases differ; "
      "in the report only: [${unlisted}]; listed only: [${unreported}]")
  endif()
  # A program that reports no failing case yet exits with an error died
  # after them (in a destructor, at exit); that is a failure of its own.
  if(NOT output_rc EQUAL 0 AND failed EQUAL 0)
    message(FATAL_ERROR "${EXE} exited with ${output_rc} although every case passed")
  endif()
  return()
endif()

if(CMAKE_SCRIPT_MODE_FILE AND MODE STREQUAL "check")
  # REQUIRES: RESULTS, CASE.
  _vorkelan_result_file(file "${CASE}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${CASE}: no result in the program's report (see its .run test)")
  endif()
  file(READ "${file}" result)
  if(result MATCHES "^PASSED")
    message("[       OK ] ${CASE}")
  elseif(result MATCHES "^SKIPPED\n([^\n]*)")
    if(CMAKE_MATCH_1 STREQUAL "")
      set(CMAKE_MATCH_1 "no reason in the program's output (see its .run test)")
    endif()
    message("[  SKIPPED ] ${CASE}\nSKIP: ${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "[  FAILED  ] ${CASE}\n${result}")
  endif()
  return()
endif()

# Declaring, inside ctest. REQUIRES: NAME, EMULATOR, EXE, WORKDIR, LABELS,
# SCRIPT (this file), STATE (a folder of the build tree), CMAKE (the cmake
# program: ctest knows no CMAKE_COMMAND).
set(_list_file "${STATE}/${NAME}.cases")
if(NOT EXISTS "${EXE}")
  add_test(${NAME}_NOT_BUILT "${NAME}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${_list_file}" OR "${EXE}" IS_NEWER_THAN "${_list_file}")
  _vorkelan_emulated(_listing "" --gtest_list_tests)
  if(NOT _listing_rc EQUAL 0)
    message(WARNING "${EXE} --gtest_list_tests exited with ${_listing_rc}:\n${_listing}")
    add_test(${NAME}.list "${CMAKE}" -E false)
    return()
  endif()
  set(_cases "")
  string(REPLACE "\r" "" _listing "${_listing}")
  string(REPLACE ";" "\\;" _listing "${_listing}")
  string(REPLACE "\n" ";" _lines "${_listing}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE " *#.*" "" _line "${_line}")
    if(_line MATCHES "^([^ ]+)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^  ([^ ]+)$")
      set(_case "${CMAKE_MATCH_1}")
      if(NOT _suite MATCHES "DISABLED_" AND NOT _case MATCHES "^DISABLED_")
        list(APPEND _cases "${_suite}.${_case}")
      endif()
    endif()
  endforeach()
  file(WRITE "${_list_file}" "${_cases}")
endif()
file(READ "${_list_file}" _cases)

set(_results "${STATE}/${NAME}.results")
add_test(${NAME}.run "${CMAKE}" -DMODE=run "-DEMULATOR=${EMULATOR}" "-DEXE=${EXE}"
  "-DWORKDIR=${WORKDIR}" "-DREPORT=${STATE}/${NAME}.json" "-DRESULTS=${_results}"
  "-DLIST=${_list_file}" -P "${SCRIPT}")
set_tests_properties(${NAME}.run PROPERTIES
  FIXTURES_SETUP ${NAME} LABELS "${LABELS}" WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 900)
foreach(_case IN LISTS _cases)
  add_test(${_case} "${CMAKE}" -DMODE=check "-DRESULTS=${_results}" "-DCASE=${_case}"
    -P "${SCRIPT}")
  set_tests_properties(${_case} PROPERTIES
    FIXTURES_REQUIRED ${NAME} LABELS "${LABELS}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
