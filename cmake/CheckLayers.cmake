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
# everything. A folder's subfolders (desktop/xfce/, display/x11/, ui/sub/)
# count as the folder.
#
# Both spellings are checked: "ui/X.h" and <ui/X.h>. An angle-bracket include
# whose first part is no layer of this project (<X11/Xlib.h>, <gtest/gtest.h>)
# is a system header and left alone; a quoted one whose first part is no
# layer fails. Run by the build:
#   cmake -DROOT=<source dir> -DSTAMP=<file> -P cmake/CheckLayers.cmake
# The symbols the objects use are checked by a test (cmake/CheckSymbols.cmake).
set(failures "")

set(program_layers engine render ui threads app)
set(platform_layers kernel storage x11 desktop display app interface)
# The first parts of a path that name something of this project: an angled
# include of one of these is checked like a quoted one.
set(project_tops ${program_layers} ${platform_layers} include wayland platform)
list(REMOVE_DUPLICATES project_tops)

# check(<what> <root> <layers...>): every include of a file under
# <root>/<layer> whose first part is a folder must name a layer at or before
# the file's own. The platform's public and generated headers are included by
# name alone.
function(check what root)
  set(layers ${ARGN})
  foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    file(GLOB_RECURSE files ${root}/${layer}/*.h ${root}/${layer}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\1" quote "${line}")
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\2" path "${line}")
        if(NOT path MATCHES "/")
          if(what STREQUAL "platform" OR quote STREQUAL "<")
            continue()  # a public header by name, a generated one, a system one
          endif()
        endif()
        string(REGEX MATCH "^[^/]+" top "${path}")
        if(quote STREQUAL "<")
          list(FIND project_tops "${top}" ours)
          if(ours LESS 0)
            continue()  # a system header
          endif()
          set(shown "<${path}>")
        else()
          set(shown "\"${path}\"")
        endif()
        list(FIND layers "${top}" target)
        if(target LESS 0 OR target GREATER rank)
          file(RELATIVE_PATH name ${ROOT} ${file})
          set(failures "${failures}\n  ${name} includes ${shown}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check(program ${ROOT} ${program_layers})
check(platform ${ROOT}/platform ${platform_layers})
if(failures)
  message(FATAL_ERROR "an include points up or out of its layers:${failures}")
endif()
file(TOUCH ${STAMP})
