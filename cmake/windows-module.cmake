# TARNIX.DLL: exports from filter/tarnix.def at fixed ordinals, the runtime
# linked in statically, KORVEL.DLL imported by ordinal (see
# cmake/windows-korvel.cmake).
set(TARNIX_MODULE_DEF ${PROJECT_SOURCE_DIR}/filter/tarnix.def)
set_target_properties(tarnix PROPERTIES
  PREFIX ""
  OUTPUT_NAME TARNIX
  SUFFIX ".DLL"
  LINK_DEPENDS ${TARNIX_MODULE_DEF})
target_link_options(tarnix PRIVATE ${TARNIX_MODULE_DEF} -static -Wl,--no-undefined)
