# Converts the flat-ODF sample sources into workbooks with LibreOffice.
#   cmake -DSOFFICE=<soffice.bin> -DPROFILE=<dir> -DWORK=<dir> -DDEST=<dir>
#         -DSOURCES=<a.fods|b.fods> -DNAMES=<name a|name b> -DFORMATS=<xls|xlsx|ods>
#         -P Convert.cmake
# The first format goes to DEST, every further one to DEST/<format>/.
# One office at a time with a private profile, so it never joins a running
# office of the user; soffice.bin itself (not the soffice script) so no
# launcher is left behind, and a time limit so a hung office cannot stall the build.
cmake_minimum_required(VERSION 3.25)

foreach(list SOURCES NAMES FORMATS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
string(REPLACE " " "%20" profile_url "file://${PROFILE}")
list(LENGTH SOURCES count)
math(EXPR last "${count} - 1")
list(GET FORMATS 0 main_format)

# The office's temporary files stay in the work folder.
file(MAKE_DIRECTORY "${WORK}/tmp")

foreach(format IN LISTS FORMATS)
  file(REMOVE_RECURSE "${WORK}/${format}")
  # A text table in UTF-8, comma separated, as a user's export would be.
  set(convert "${format}")
  if(format STREQUAL "csv")
    set(convert "csv:Text - txt - csv (StarCalc):44,34,76,1")
  endif()
  # A new profile makes the first start end with 81 (restart wanted): start again.
  foreach(attempt RANGE 1 3)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${WORK}/tmp"
              "${SOFFICE}" --headless --norestore --nologo --nolockcheck
              "-env:UserInstallation=${profile_url}"
              --convert-to "${convert}" --outdir "${WORK}/${format}" ${SOURCES}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
      TIMEOUT 180)
    if(NOT rc EQUAL 81)
      break()
    endif()
  endforeach()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "LibreOffice could not convert the samples to ${format} (${rc}):\n${out}${err}")
  endif()

  if(format STREQUAL main_format)
    set(dest "${DEST}")
  else()
    set(dest "${DEST}/${format}")
  endif()
  file(MAKE_DIRECTORY "${dest}")
  foreach(i RANGE ${last})
    list(GET SOURCES ${i} source)
    list(GET NAMES ${i} name)
    get_filename_component(stem "${source}" NAME_WE)
    set(made "${WORK}/${format}/${stem}.${format}")
    if(NOT EXISTS "${made}")
      message(FATAL_ERROR "LibreOffice made no ${stem}.${format}:\n${out}${err}")
    endif()
    file(RENAME "${made}" "${dest}/${name}.${format}")
  endforeach()
endforeach()
