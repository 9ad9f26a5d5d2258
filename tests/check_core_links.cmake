# Fails when the core's own test program needs a Qt Gui or Qt Widgets
# library at run time, directly or through another library: the core links
# Qt Core, Qt Network and OpenSSL alone.
#   cmake -DPROGRAM=path/to/test_core -P check_core_links.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "check_core_links: no program at '${PROGRAM}'")
endif()
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${PROGRAM}"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved)
set(faults "")
foreach(lib ${resolved} ${unresolved})
  get_filename_component(name "${lib}" NAME)
  if(name MATCHES "Qt[0-9]*(Gui|Widgets|OpenGL|Svg|PrintSupport|XcbQpa|WaylandClient)")
    list(APPEND faults "${name}")
  endif()
endforeach()
set(found FALSE)
foreach(lib ${resolved})
  if(lib MATCHES "Qt6Network")
    set(found TRUE)
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "check_core_links: ${PROGRAM} does not link Qt Network: is it the core's program?")
endif()
if(faults)
  list(JOIN faults ", " text)
  message(FATAL_ERROR "The core's program needs window libraries: ${text}")
endif()
list(LENGTH resolved count)
message(STATUS "${count} libraries under ${PROGRAM}, none of them a window library")
