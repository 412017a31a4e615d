# Small programs that only wait, each with a version block of its own, beside the Win32
# tests: the process properties tests run them and read their blocks through the dialog.
set(VERSION_SAMPLE_DIR ${CMAKE_SOURCE_DIR}/tests/win32/version_samples)
set(VERSION_SAMPLE_DAMAGED ${CMAKE_BINARY_DIR}/version_samples/damaged_block.bin)
add_custom_command(
  OUTPUT ${VERSION_SAMPLE_DAMAGED}
  COMMAND Python3::Interpreter ${VERSION_SAMPLE_DIR}/make_damaged_block.py ${VERSION_SAMPLE_DAMAGED}
  DEPENDS ${VERSION_SAMPLE_DIR}/make_damaged_block.py
  COMMENT "Writing a damaged version block"
  VERBATIM)
set_source_files_properties(${VERSION_SAMPLE_DIR}/damaged.rc PROPERTIES
  COMPILE_FLAGS "-I${CMAKE_BINARY_DIR}/version_samples"
  OBJECT_DEPENDS ${VERSION_SAMPLE_DAMAGED})

# plain has no version resource at all.
foreach(sample full western english nostrings damaged hostile plain)
  set(sources ${VERSION_SAMPLE_DIR}/sample_main.cpp)
  if(NOT sample STREQUAL "plain")
    list(APPEND sources ${VERSION_SAMPLE_DIR}/${sample}.rc)
  endif()
  add_executable(version_sample_${sample} WIN32 ${sources})
  add_dependencies(porvane_win32_tests version_sample_${sample})
endforeach()

# The same waiting program in both widths, built straight with each compiler whichever
# flavour this is: the tests read a 32-bit and a 64-bit process (the 64-bit one only where
# the prefix is 64-bit).
foreach(width 32 64)
  if(width EQUAL 32)
    set(compiler i686-w64-mingw32-g++-posix)
  else()
    set(compiler x86_64-w64-mingw32-g++-posix)
  endif()
  set(output ${CMAKE_BINARY_DIR}/width_sample_${width}.exe)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${compiler} -O1 -mwindows -static -o ${output} ${VERSION_SAMPLE_DIR}/sample_main.cpp
    DEPENDS ${VERSION_SAMPLE_DIR}/sample_main.cpp
    COMMENT "Building the ${width}-bit waiting sample"
    VERBATIM)
  add_custom_target(width_sample_${width} DEPENDS ${output})
  add_dependencies(porvane_win32_tests width_sample_${width})
endforeach()
