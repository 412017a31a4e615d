# The help file: the pages of help/ compiled into porvane.chm beside the programs, where the
# Help command looks for it, and a test that reads it back.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(CHMCMD chmcmd REQUIRED)  # Debian package fp-utils

file(GLOB PORVANE_HELP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/help/*)
set(PORVANE_HELP_FILE ${CMAKE_BINARY_DIR}/porvane.chm)
add_custom_command(
  OUTPUT ${PORVANE_HELP_FILE}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make_help.py ${CHMCMD}
          ${CMAKE_SOURCE_DIR}/help ${CMAKE_BINARY_DIR}/help ${PORVANE_HELP_FILE}
  DEPENDS ${PORVANE_HELP_SOURCES} ${CMAKE_SOURCE_DIR}/tools/make_help.py
  COMMENT "Compiling the help file"
  VERBATIM)
add_custom_target(porvane_help ALL DEPENDS ${PORVANE_HELP_FILE})

# Debian package libchm-bin; the test fails, naming the package, when the tools are missing.
find_program(ENUM_CHMLIB enum_chmLib)
find_program(EXTRACT_CHMLIB extract_chmLib)
add_test(NAME help_file_reads_back
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_help.py
                 ${ENUM_CHMLIB} ${EXTRACT_CHMLIB} ${PORVANE_HELP_FILE} ${CMAKE_SOURCE_DIR}/help)
