# cmake -DPAGE=<file> -DLANGUAGE=<en|cs> -P check_page.cmake
# A manual page renders without a single warning, through groff directly and
# through man, the way lintian and a user see it; its synopsis shows the
# FILE argument, and its quotes are those of its language.
find_program(GROFF groff)
find_program(MAN man)
if(NOT GROFF AND NOT MAN)
  message(FATAL_ERROR "neither groff nor man is installed")
endif()
get_filename_component(name ${PAGE} NAME_WE)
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
  string(TOUPPER "${name}" upper)
  if(NOT text MATCHES "^${upper}\\(1\\)")
    message(FATAL_ERROR "man on ${PAGE} gave no page of ${name}:\n${text}")
  endif()
else()
  # Plain text, without the overstriking of bold and underlined words.
  execute_process(COMMAND ${GROFF} -k -Tutf8 -P-cbou -man ${PAGE}
    RESULT_VARIABLE result OUTPUT_VARIABLE text)
endif()

if(LANGUAGE STREQUAL "cs")
  set(synopsis_heading "POUŽITÍ")
  set(file_word "SOUBOR")
  set(opening "„")
  set(closing "“")
  set(wrong "‚" "”")
else()
  set(synopsis_heading "SYNOPSIS")
  set(file_word "FILE")
  set(opening "“")
  set(closing "”")
  set(wrong "‚" "„")
endif()

# The synopsis runs from its heading to the next one, at the start of a line.
string(FIND "${text}" "\n${synopsis_heading}\n" from)
if(from EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no ${synopsis_heading}:\n${text}")
endif()
string(SUBSTRING "${text}" ${from} -1 synopsis)
string(REGEX REPLACE "^\n[^\n]*\n((\n|[ \t][^\n]*\n)*).*" "\\1" synopsis "${synopsis}")
if(NOT synopsis MATCHES "${file_word}")
  message(FATAL_ERROR "the synopsis of ${PAGE} lacks ${file_word}:\n${synopsis}")
endif()

foreach(mark ${wrong})
  string(FIND "${text}" "${mark}" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${text}" ${at} 60 around)
    message(FATAL_ERROR "${PAGE} quotes with ${mark}, not ${opening}...${closing}: ${around}")
  endif()
endforeach()
string(REGEX MATCHALL "${opening}" openings "${text}")
string(REGEX MATCHALL "${closing}" closings "${text}")
list(LENGTH openings opened)
list(LENGTH closings closed)
if(opened EQUAL 0 OR NOT opened EQUAL closed)
  message(FATAL_ERROR "${PAGE} opens ${opened} quotes with ${opening} and closes ${closed} with ${closing}")
endif()

# A word run into the name after it, a space lost between the arguments of
# .RI or .IR: "(výchozí~/.local/...".
string(REGEX MATCH "([A-Za-z]|á|é|í|ý|ů)(~/|\\$[A-Z])" glued "${text}")
if(glued)
  string(FIND "${text}" "${glued}" at)
  math(EXPR at "${at} - 20")
  if(at LESS 0)
    set(at 0)
  endif()
  string(SUBSTRING "${text}" ${at} 60 around)
  message(FATAL_ERROR "${PAGE} runs a word into a name: ${around}")
endif()
