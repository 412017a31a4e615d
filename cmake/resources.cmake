# The program's resources: images drawn at build time, and the resource script that takes them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(PORVANE_IMAGE_DIR ${CMAKE_BINARY_DIR}/res)
set(PORVANE_IMAGES
  ${PORVANE_IMAGE_DIR}/appicon.ico
  ${PORVANE_IMAGE_DIR}/sort_up.ico
  ${PORVANE_IMAGE_DIR}/sort_down.ico
  ${PORVANE_IMAGE_DIR}/hand.cur
  ${PORVANE_IMAGE_DIR}/toolbar.bmp)

add_custom_command(
  OUTPUT ${PORVANE_IMAGES}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make_images.py ${PORVANE_IMAGE_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_images.py
  COMMENT "Drawing icons, cursor and toolbar bitmap"
  VERBATIM)
add_custom_target(porvane_images DEPENDS ${PORVANE_IMAGES})

set(PORVANE_RC ${CMAKE_SOURCE_DIR}/shell/porvane.rc)
set(PORVANE_RC_DEPENDS porvane_images)
set_source_files_properties(${PORVANE_RC} PROPERTIES
  COMPILE_FLAGS "-I${PORVANE_IMAGE_DIR} -I${CMAKE_SOURCE_DIR}"
  OBJECT_DEPENDS "${PORVANE_IMAGES};${CMAKE_SOURCE_DIR}/shell/porvane.manifest;${CMAKE_SOURCE_DIR}/shell/resource.h;${CMAKE_SOURCE_DIR}/shell/maker.h")
