# Fails on an include that runs upward or sideways between the layers of a
# source tree (the layers and what each may use: Layers.cmake).
#
#   cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
#
# A file in src/<layer>/ may include "<layer>/..." and "<lower>/..." for the
# layers below it; any other "<folder>/..." naming a folder of src/ is an
# error, and so is a folder of src/ that is not a layer. Includes of other
# libraries (<QWidget>, <unicode/ucnv.h>) name no folder of src/ and pass.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src folder> -P CheckLayers.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
get_filename_component(tree "${SOURCE_DIR}" NAME)

set(faults "")
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(tree_folders "")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    list(APPEND tree_folders ${folder})
    # A folder left empty by a move (git keeps no empty folders) holds nothing to check.
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    if(sources AND NOT folder IN_LIST TABULA_LAYERS)
      list(APPEND faults "${tree}/${folder}/: a folder that is no layer (list it in cmake/Layers.cmake)")
    endif()
  endif()
endforeach()

foreach(layer IN LISTS TABULA_LAYERS)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${layer}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">/]+)/.*$" "\\1" target "${line}")
      if(target STREQUAL layer OR target IN_LIST TABULA_LAYER_BELOW_${layer})
        continue()
      endif()
      if(NOT target IN_LIST TABULA_LAYERS AND NOT target IN_LIST tree_folders)
        continue()
      endif()
      string(STRIP "${line}" line)
      string(REPLACE ";" ", " may "${TABULA_LAYER_BELOW_${layer}}")
      if(may STREQUAL "")
        set(may "no other layer")
      else()
        set(may "only ${may}")
      endif()
      list(APPEND faults "${tree}/${file}: ${line}: ${layer} may use ${may}")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults n)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "${n} break(s) of the layers:\n  ${text}")
endif()
message(STATUS "every include keeps to the layers")
