# vorkelan_gzip(INPUT OUTPUT): OUTPUT is INPUT compressed the way Debian
# ships manual pages and changelogs, made when the project is configured.
# INPUT is a file configure_file() made, so it too changes only then; made
# then, the compressed file is there for `cmake --install` whatever targets
# were built (scripts/run.sh builds only the programs). Rewritten only when
# its bytes change. False in VORKELAN_GZIP_FOUND where there is no gzip:
# the caller installs INPUT itself.
find_program(VORKELAN_GZIP gzip)
if(VORKELAN_GZIP)
  set(VORKELAN_GZIP_FOUND TRUE)
else()
  set(VORKELAN_GZIP_FOUND FALSE)
endif()

function(vorkelan_gzip input output)
  # -n: no name or time stamp inside, so that builds are reproducible.
  execute_process(COMMAND ${VORKELAN_GZIP} -9nc ${input}
    OUTPUT_FILE ${output}.new RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${input} failed: ${status}")
  endif()
  configure_file(${output}.new ${output} COPYONLY)
  file(REMOVE ${output}.new)
endfunction()
