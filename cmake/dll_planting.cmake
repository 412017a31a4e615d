# The library the planting tests put beside a copy of the program and into its current folder
# under the names of system libraries; it announces any load of itself.
add_library(planted_dll SHARED ${CMAKE_SOURCE_DIR}/tests/win32/planted/planted_dll.cpp
                               ${CMAKE_SOURCE_DIR}/tests/win32/planted/planted_dll.def)
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
target_link_options(planted_dll PRIVATE -static -static-libgcc)
add_dependencies(porvane_win32_tests planted_dll)
