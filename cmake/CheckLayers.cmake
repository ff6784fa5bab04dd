# Includes point one way, checked for the program and for the platform.
#
# The program's layers include only downwards:
#   app/ -> threads/ -> ui/ -> render/ -> engine/ -> the platform's headers.
# A file includes its own layer's headers and those below it by their path
# ("engine/Shared.h"), and the platform's public headers by name (<OS.h>);
# nothing under platform/ by path.
#
# The platform's folders, each of which may include only itself and the
# folders before it in this list (platform/include, by name, is for all):
#   kernel, storage, x11, desktop, display, app, interface
# so the kernel and storage rest on the public headers alone, the shared X11
# helpers on them, the desktop back ends and the presenters on those, the
# application kit on the presenters and back ends, and the interface kit on
# everything. A folder's subfolders (desktop/xfce/, display/x11/) count as
# the folder. Run by the build:
#   cmake -DROOT=<source dir> -DSTAMP=<file> -P cmake/CheckLayers.cmake
set(failures "")

# check(<what> <root> <layers...>): every quoted include of a file under
# <root>/<layer> whose first part is a folder must name a layer at or before
# the file's own; a first part that is no layer fails too. The platform's
# public and generated headers are included by name alone.
function(check what root)
  set(layers ${ARGN})
  foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    if(what STREQUAL "program")
      file(GLOB files ${root}/${layer}/*.h ${root}/${layer}/*.cpp)
    else()
      file(GLOB_RECURSE files ${root}/${layer}/*.h ${root}/${layer}/*.cpp)
    endif()
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
        if(what STREQUAL "platform" AND NOT path MATCHES "/")
          continue()  # a public header by name, or a generated one
        endif()
        string(REGEX MATCH "^[^/]+" top "${path}")
        list(FIND layers "${top}" target)
        if(target LESS 0 OR target GREATER rank)
          file(RELATIVE_PATH name ${ROOT} ${file})
          set(failures "${failures}\n  ${name} includes \"${path}\"" PARENT_SCOPE)
          set(failures "${failures}\n  ${name} includes \"${path}\"")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

check(program ${ROOT} engine render ui threads app)
check(platform ${ROOT}/platform kernel storage x11 desktop display app interface)
if(failures)
  message(FATAL_ERROR "an include points up or out of its layers:${failures}")
endif()
file(TOUCH ${STAMP})
