# ccache as the compiler launcher (included by CMakeLists.txt). Its cache goes where the user's
# own ccache setup puts it (CCACHE_DIR, or cache_dir in a ccache configuration file); without
# one, into the build folder (ccache/), not into the home. The launcher reads CCACHE_DIR at each
# compile, so a cache named in the environment after configuring is still used.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CCACHE_DIR ${CCACHE_PROGRAM} --show-config
                  OUTPUT_VARIABLE MONITOR_CCACHE_CONFIG ERROR_QUIET RESULT_VARIABLE MONITOR_CCACHE_RC)
  set(MONITOR_CCACHE_LAUNCHER ${CCACHE_PROGRAM})
  if(MONITOR_CCACHE_RC EQUAL 0 AND MONITOR_CCACHE_CONFIG MATCHES "\\(default\\) cache_dir = ")
    set(MONITOR_CCACHE_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launch)
    file(WRITE ${MONITOR_CCACHE_LAUNCHER}
         "#!/bin/sh\n# The compiler cache in the build folder unless CCACHE_DIR names one (cmake/ccache.cmake).\n"
         ": \"\${CCACHE_DIR:=${CMAKE_BINARY_DIR}/ccache}\"\nexport CCACHE_DIR\nexec \"${CCACHE_PROGRAM}\" \"$@\"\n")
    file(CHMOD ${MONITOR_CCACHE_LAUNCHER} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                      WORLD_READ WORLD_EXECUTE)
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${MONITOR_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${MONITOR_CCACHE_LAUNCHER})
endif()
