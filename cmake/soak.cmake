# The long runs of bench/run_soak.sh: the real main window for minutes on end (not a test).
file(GLOB WIN32_SOAK CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/win32_soak/*.cpp)
add_executable(porvane_win32_soak ${WIN32_SOAK} ${PORVANE_RC})
target_link_libraries(porvane_win32_soak PRIVATE porvane_win32 psapi)
target_link_options(porvane_win32_soak PRIVATE -mconsole)
add_dependencies(porvane_win32_soak ${PORVANE_RC_DEPENDS})
