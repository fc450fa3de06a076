# Fails when a source of src/ includes a header by a path that climbs out of
# its folder ("../app/Registry.h") or starts at the root: such an include
# reaches past the layers that the include paths allow.
# Run as: cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P CheckIncludes.cmake
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(faults)
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" path "${line}")
    if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/")
      file(RELATIVE_PATH shown ${SOURCE_DIR}/.. ${source})
      list(APPEND faults "${shown}: #include \"${path}\"")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes that climb out of their layer (name the header as \"layer/Name.h\"):\n  ${text}")
endif()
file(TOUCH ${STAMP})
