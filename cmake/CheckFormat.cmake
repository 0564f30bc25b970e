# Fails when a C++ file of the project differs from what clang-format makes
# of it (the style: .clang-format at the root).
#
#   cmake -DROOT=<project> -DCLANG_FORMAT=<clang-format-14> -P CheckFormat.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format-14 not found: install it (scripts/install-deps.sh) and configure again")
endif()
set(files "")
foreach(folder src tests bench fuzz)
  file(GLOB_RECURSE found "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  list(APPEND files ${found})
endforeach()
list(SORT files)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "files above are not formatted: run clang-format-14 -i on them")
endif()
list(LENGTH files n)
message(STATUS "${n} files formatted")
