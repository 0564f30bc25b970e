# The layers of src/, lowest first, each a folder and a library. A layer names
# the layers it uses directly; through them it may also use every layer they
# use. A layer may name only layers listed before it, so the order has no
# cycle. src/CMakeLists.txt links the libraries from this list, and
# CheckLayers.cmake fails on an include that runs upward or sideways.
set(TABULA_LAYERS os errors storage index engine dataaccess dataset fulltext widgets app tools)

set(TABULA_LAYER_USES_os "")
set(TABULA_LAYER_USES_errors "")
set(TABULA_LAYER_USES_storage os errors)
set(TABULA_LAYER_USES_index storage)
set(TABULA_LAYER_USES_engine index storage)
set(TABULA_LAYER_USES_dataaccess os errors)
set(TABULA_LAYER_USES_dataset engine dataaccess)
set(TABULA_LAYER_USES_fulltext dataset)
set(TABULA_LAYER_USES_widgets dataset dataaccess)
set(TABULA_LAYER_USES_app widgets fulltext dataset)
set(TABULA_LAYER_USES_tools fulltext dataset)

# TABULA_LAYER_BELOW_<layer>: every layer the layer may include, directly or
# through the ones it uses.
set(_tabula_seen "")
foreach(_layer IN LISTS TABULA_LAYERS)
  set(TABULA_LAYER_BELOW_${_layer} "")
  foreach(_use IN LISTS TABULA_LAYER_USES_${_layer})
    if(NOT _use IN_LIST _tabula_seen)
      message(FATAL_ERROR "layer ${_layer} uses ${_use}, which is not a layer listed before it")
    endif()
    list(APPEND TABULA_LAYER_BELOW_${_layer} ${_use} ${TABULA_LAYER_BELOW_${_use}})
  endforeach()
  list(REMOVE_DUPLICATES TABULA_LAYER_BELOW_${_layer})
  list(APPEND _tabula_seen ${_layer})
endforeach()
unset(_tabula_seen)
unset(_layer)
unset(_use)
