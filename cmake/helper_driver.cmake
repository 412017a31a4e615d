# The helper driver: a kernel-mode image built straight with the C compiler, outside the
# program's own compile and link flags (no C runtime, no -static, no code page options),
# then embedded in the resource script as "RCDRIVERNT" of type "BINRES".
set(PORVANE_DRIVER ${CMAKE_BINARY_DIR}/tarnquill111.sys)
set(PORVANE_DRIVER_SOURCE ${CMAKE_SOURCE_DIR}/legacy/driver/helper_driver.c)
find_path(PORVANE_DDK_DIR ntddk.h PATH_SUFFIXES ddk
          PATHS /usr/i686-w64-mingw32/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_custom_command(
  OUTPUT ${PORVANE_DRIVER}
  COMMAND ${CMAKE_C_COMPILER} -O2 -Wall -Wextra -Werror -march=i586 -mno-mmx -mno-sse
          -ffreestanding -fno-builtin -fno-stack-protector -fno-asynchronous-unwind-tables
          -I${PORVANE_DDK_DIR}/.. -I${PORVANE_DDK_DIR}
          -nostdlib -shared -s -Wl,--subsystem,native -Wl,--entry,_DriverEntry@8
          -Wl,--image-base,0x10000 -Wl,--file-alignment,0x200
          -o ${PORVANE_DRIVER} ${PORVANE_DRIVER_SOURCE} -lntoskrnl
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/pe_checksum.py ${PORVANE_DRIVER}
  DEPENDS ${PORVANE_DRIVER_SOURCE} ${CMAKE_SOURCE_DIR}/legacy/helper_device_contract.h
          ${CMAKE_SOURCE_DIR}/tools/pe_checksum.py
  COMMENT "Building the helper driver tarnquill111.sys"
  VERBATIM)
add_custom_target(porvane_driver ALL DEPENDS ${PORVANE_DRIVER})

list(APPEND PORVANE_RC_DEPENDS porvane_driver)
get_source_file_property(rc_flags ${PORVANE_RC} COMPILE_FLAGS)
get_source_file_property(rc_depends ${PORVANE_RC} OBJECT_DEPENDS)
set_source_files_properties(${PORVANE_RC} PROPERTIES
  COMPILE_FLAGS "${rc_flags} -I${CMAKE_BINARY_DIR} -DPORVANE_HELPER_DRIVER"
  OBJECT_DEPENDS "${rc_depends};${PORVANE_DRIVER}")

add_test(NAME helper_driver_image
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DIMAGE=${PORVANE_DRIVER}
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_driver_image.cmake)
