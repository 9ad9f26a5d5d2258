# Fails when a source of the core library includes a window header: a header
# of Qt Gui or Qt Widgets, or one of the project's own window headers (those
# under a ui/ folder). Run by ctest as
#   cmake -DSOURCE_DIR=... -DCORE_DIRS=app,connection,... -DQT_HEADERS=... -P check_core_includes.cmake
# CORE_DIRS are the subsystem folders: their top holds the core's files, and
# their ui/ folders, which are not scanned, the windows'.
# A Debian Qt Core include path reaches QtWidgets/ too, so the compiler alone
# would let such an include through.

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR CORE_DIRS QT_HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_core_includes: ${var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" CORE_DIRS "${CORE_DIRS}")

# The class headers Qt Gui and Qt Widgets install (QWidget, QIcon, ...).
set(window_classes "")
foreach(module QtGui QtWidgets QtOpenGL QtOpenGLWidgets QtSvg QtSvgWidgets QtPrintSupport)
  if(EXISTS "${QT_HEADERS}/${module}")
    file(GLOB names RELATIVE "${QT_HEADERS}/${module}" "${QT_HEADERS}/${module}/Q*")
    list(APPEND window_classes ${names})
  endif()
endforeach()
if(NOT "QWidget" IN_LIST window_classes OR NOT "QIcon" IN_LIST window_classes)
  message(FATAL_ERROR "check_core_includes: no Qt Gui/Widgets headers found under ${QT_HEADERS}")
endif()

set(sources "")
foreach(dir ${CORE_DIRS})
  file(GLOB found "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
  list(APPEND sources ${found})
endforeach()
if(NOT sources)
  message(FATAL_ERROR "check_core_includes: no core sources under ${SOURCE_DIR}")
endif()

set(faults "")
foreach(src ${sources})
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include")
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${src}")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    set(bad "")
    if(header MATCHES "^(QtGui|QtWidgets|QtOpenGL|QtOpenGLWidgets|QtSvg|QtSvgWidgets|QtPrintSupport)/")
      set(bad "a Qt window module's header")
    elseif(header MATCHES "^Q[A-Za-z0-9]*$" AND header IN_LIST window_classes)
      set(bad "a Qt Gui/Widgets class")
    elseif(header MATCHES "(^|/)ui/")
      set(bad "a window header of the project")
    endif()
    if(bad)
      list(APPEND faults "${shown}: #include ${header} (${bad})")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The core includes window headers:\n  ${text}")
endif()
message(STATUS "${count} core sources include no window header")
