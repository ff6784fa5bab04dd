# The flags a distribution's build hands over in the environment, and the
# hardening every build of the program gets.
#
# CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the environment itself, at the
# first configure of a build directory (into CMAKE_C_FLAGS, CMAKE_CXX_FLAGS and
# the CMAKE_*_LINKER_FLAGS). It ignores CPPFLAGS, so those are taken here the
# same way: read once into the cache, then given to every C and C++ compile.
set(HALCYRA_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags for every compile (CPPFLAGS of the first configure)")
separate_arguments(_halcyra_cppflags UNIX_COMMAND "${HALCYRA_CPPFLAGS}")
add_compile_options(${_halcyra_cppflags})

# Full RELRO: the dynamic relocations are done at start and their pages then
# made read-only.
add_link_options(LINKER:-z,relro LINKER:-z,now)

# The checked variants of the C library's string and memory calls, where the
# code is optimised (they need it) and no sanitizer is watching those calls
# itself. A level the flags already choose is left as it is.
if(NOT HALCYRA_SANITIZE AND NOT HALCYRA_FUZZ
   AND NOT "${HALCYRA_CPPFLAGS} ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
