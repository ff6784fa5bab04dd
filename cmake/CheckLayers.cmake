# The program's layers include only downwards:
#   app/ -> threads/ -> ui/ -> render/ -> engine/ -> the platform's headers.
# A file includes its own layer's headers and those below it by their path
# ("engine/Shared.h"), and the platform's public headers by name (<OS.h>);
# nothing under platform/ by path. Run by the build:
#   cmake -DROOT=<source dir> -DSTAMP=<file> -P cmake/CheckLayers.cmake
set(layers engine render ui threads app)
set(failures "")
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      string(REGEX MATCH "^[^/]+" top "${path}")
      list(FIND layers "${top}" target)
      if(target LESS 0 OR target GREATER rank)
        file(RELATIVE_PATH name ${ROOT} ${file})
        string(APPEND failures "\n  ${name} includes \"${path}\"")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "an include points up or out of the program's layers:${failures}")
endif()
file(TOUCH ${STAMP})
