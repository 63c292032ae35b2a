# cmake -DPAGE=<file> -P check_page.cmake
# A manual page renders without a single warning, through groff directly and
# through man, the way lintian and a user see it.
find_program(GROFF groff)
find_program(MAN man)
if(NOT GROFF AND NOT MAN)
  message(FATAL_ERROR "neither groff nor man is installed")
endif()
if(GROFF)
  execute_process(COMMAND ${GROFF} -k -Tutf8 -ww -z -man ${PAGE}
    RESULT_VARIABLE result ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (status ${result}):\n${warnings}")
  endif()
endif()
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                          ${MAN} --warnings -E UTF-8 -l ${PAGE}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man on ${PAGE} (status ${result}):\n${warnings}")
  endif()
  # The page names its program in its first line.
  get_filename_component(name ${PAGE} NAME_WE)
  string(TOUPPER "${name}" upper)
  if(NOT text MATCHES "^${upper}\\(1\\)")
    message(FATAL_ERROR "man on ${PAGE} gave no page of ${name}:\n${text}")
  endif()
endif()
