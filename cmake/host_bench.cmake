# bench/run_host_bench.sh: host mode against Wine's IP Helper with a Linux process's sockets.
file(GLOB WIN32_HOST_BENCH CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/win32_host/*.cpp)
add_executable(porvane_win32_host_bench ${WIN32_HOST_BENCH} ${PORVANE_RC})
target_link_libraries(porvane_win32_host_bench PRIVATE porvane_win32)
target_link_options(porvane_win32_host_bench PRIVATE -mconsole)
add_dependencies(porvane_win32_host_bench ${PORVANE_RC_DEPENDS})
