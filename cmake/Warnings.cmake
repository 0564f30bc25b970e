# The warnings the project's code is built with. TABULA_WERROR makes them
# errors (scripts/build-and-test.sh, and so CI, turns it on for both
# compilers); a user's own build leaves it off, since a newer compiler may warn
# about what these accept. Every target built from this tree is the project's
# own: outside libraries come installed, and their headers are system headers,
# whose warnings the compilers leave out.
option(TABULA_WERROR "Treat compiler warnings in the project's code as errors" OFF)

add_compile_options(-Wall -Wextra)
# gcc 12's inlining of libstdc++'s string and vector code reports overlaps and
# over-reads that cannot happen (`"x" + std::string`, sorting vectors of
# bytes), a known fault of that compiler, in two dozen places of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict -Wno-stringop-overread)
endif()
if(TABULA_WERROR)
  add_compile_options(-Werror)
endif()
