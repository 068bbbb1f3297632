# KORVEL.DLL, the stand-in kernel library, from korvel/korvel.def: the
# fourteen kernel operations at their ordinals without names, the test
# inspection functions by name.
set(TARNIX_KORVEL_DEF ${PROJECT_SOURCE_DIR}/korvel/korvel.def)
set_target_properties(korvel PROPERTIES
  PREFIX ""
  OUTPUT_NAME KORVEL
  SUFFIX ".DLL"
  LINK_DEPENDS ${TARNIX_KORVEL_DEF})
target_link_options(korvel PRIVATE ${TARNIX_KORVEL_DEF} -static -Wl,--no-undefined)

# The import library everyone links is made from the same def by dlltool, not
# by the linker: it binds the kernel operations by ordinal, so TARNIX.DLL's
# import table names none of them. It replaces the linker's import library
# after each link, so that linking the korvel target picks it up.
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
add_custom_command(TARGET korvel POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --kill-at -m i386 -d ${TARNIX_KORVEL_DEF} -D KORVEL.DLL
          -l $<TARGET_LINKER_FILE:korvel>
  COMMENT "Import library of KORVEL.DLL by ordinal"
  VERBATIM)
