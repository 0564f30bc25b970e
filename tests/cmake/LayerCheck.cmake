# The include check on small trees: each case writes one file into a tree of
# otherwise empty layer folders; the check must pass it, or reject it with a
# message that names the offending line.
#
#   cmake -DCHECK=<CheckLayers.cmake> -DWORK_DIR=<scratch folder> -P LayerCheck.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(cmake_dir "${CHECK}" DIRECTORY)
include(${cmake_dir}/Layers.cmake)

# name | file under src/ | its text (\n between lines) | "pass", or what the rejection must name
set(cases
  "own layer and below|storage/Page.cpp|#include \"storage/Page.h\"\\n#include \"os/OsFile.h\"\\n#include \"errors/EngineError.h\"|pass"
  "through the layers between|app/Main.cpp|#include \"os/OsPath.h\"\\n#include \"dataaccess/Field.h\"\\n#include \"index/BTree.h\"|pass"
  "other libraries and comments|storage/Text.cpp|#include <unicode/ucnv.h>\\n#include <QtCore/QString>\\n#include \"Local.h\"\\n// #include \"engine/DataTable.h\"|pass"
  "upward|storage/DataFile.cpp|#include \"os/OsFile.h\"\\n#include \"engine/DataTable.h\"|src/storage/DataFile.cpp: #include \"engine/DataTable.h\""
  "upward, angle brackets|index/Page.h|  #  include <dataset/TabulaTable.h>|src/index/Page.h: #  include <dataset/TabulaTable.h>"
  "the leaf uses nothing|errors/EngineError.h|#include \"os/OsError.h\"|src/errors/EngineError.h: #include \"os/OsError.h\""
  "sideways between middle layers|widgets/DBGrid.cpp|#include \"fulltext/TextIndex.h\"|src/widgets/DBGrid.cpp: #include \"fulltext/TextIndex.h\""
  "sideways between the tops|app/Main.cpp|#include \"tools/Tool.h\"|src/app/Main.cpp: #include \"tools/Tool.h\""
  "a folder that is no layer|platform/Data.h|#include \"os/OsFile.h\"|src/platform/: a folder that is no layer"
)

set(failures "")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 text)
  list(GET parts 3 expect)
  math(EXPR n "${n} + 1")
  set(tree "${WORK_DIR}/case${n}/src")
  file(REMOVE_RECURSE "${WORK_DIR}/case${n}")
  foreach(layer IN LISTS TABULA_LAYERS)
    file(MAKE_DIRECTORY "${tree}/${layer}")
  endforeach()
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE "${tree}/${file}" "${text}\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "pass")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: rejected a clean tree:\n${out}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: passed ${file}")
  else()
    string(FIND "${out}" "${expect}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: rejected without naming '${expect}':\n${out}")
    endif()
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${n} trees judged as expected")
