include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

# One library target per layer folder of src/ (the layers and what each uses:
# Layers.cmake). Sources are picked up by glob so that adding a file to a layer
# needs no edit here; main.cpp files are left to the executables that own them.
# The library links the libraries of the layers it uses, declared before it,
# and the outside libraries named after DEPS.
function(tabula_layer name dir)
  cmake_parse_arguments(L "QT" "" "DEPS" ${ARGN})
  if(NOT dir IN_LIST TABULA_LAYERS)
    message(FATAL_ERROR "${dir} is not a layer: list it in cmake/Layers.cmake")
  endif()
  set(layer_libs "")
  foreach(use IN LISTS TABULA_LAYER_USES_${dir})
    get_property(lib GLOBAL PROPERTY TABULA_LAYER_LIBRARY_${use})
    if(NOT lib)
      message(FATAL_ERROR "layer ${dir} uses ${use}, whose library is not declared before it")
    endif()
    list(APPEND layer_libs ${lib})
  endforeach()
  set_property(GLOBAL PROPERTY TABULA_LAYER_LIBRARY_${dir} ${name})

  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${layer_libs} ${L_DEPS})
  if(L_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC ON)
  endif()
endfunction()

# One GoogleTest executable per test folder, from every *.cpp in it.
function(tabula_gtest_folder name dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
