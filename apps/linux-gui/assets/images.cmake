# The windows' pictures: SVGs of our own, rasterized at build time to where the program in the build
# tree looks for them (SKIV_IMAGE_LOOKUP from its directory), or into images/ when that path is
# absolute. Themed pictures are built twice from one template: ".light" (dark ink) and ".dark"
# (light ink).

find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(image_src ${CMAKE_CURRENT_LIST_DIR}/images)
if(IS_ABSOLUTE "${SKIV_IMAGE_LOOKUP}")
  set(image_out ${CMAKE_CURRENT_BINARY_DIR}/images)
else()
  cmake_path(SET image_out NORMALIZE ${CMAKE_CURRENT_BINARY_DIR}/${SKIV_IMAGE_LOOKUP})
endif()
# Makefile generators create no output directories of their own.
file(MAKE_DIRECTORY ${image_out})
set(image_pngs)

foreach(name Ostrel Error)
  add_custom_command(OUTPUT ${image_out}/${name}.png
    COMMAND ${RSVG_CONVERT} -o ${image_out}/${name}.png ${image_src}/${name}.svg
    DEPENDS ${image_src}/${name}.svg
    VERBATIM)
  list(APPEND image_pngs ${image_out}/${name}.png)
endforeach()

# theme | ink | muted ink | background | panel
foreach(theme "light|#202020|#6b6b6b|#f0f0f0|#f4f5fb" "dark|#f0f0f0|#a8a8a8|#3c3c3c|#2a2a33")
  string(REPLACE "|" ";" t "${theme}")
  list(GET t 0 variant)
  list(GET t 1 FG)
  list(GET t 2 MUTED)
  list(GET t 3 BG)
  list(GET t 4 PANEL)
  foreach(name SkivByOrvanta Bug Gear OVLogo TeamWhatIsSkiv TeamCommitmentToPrivacy)
    set(svg ${CMAKE_CURRENT_BINARY_DIR}/image_svg/${name}.${variant}.svg)
    configure_file(${image_src}/${name}.svg.in ${svg} @ONLY)
    add_custom_command(OUTPUT ${image_out}/${name}.${variant}.png
      COMMAND ${RSVG_CONVERT} -o ${image_out}/${name}.${variant}.png ${svg}
      DEPENDS ${svg} ${image_src}/${name}.svg.in
      VERBATIM)
    list(APPEND image_pngs ${image_out}/${name}.${variant}.png)
  endforeach()
endforeach()

add_custom_target(skiv_images ALL DEPENDS ${image_pngs})
add_dependencies(skiv_gui_core skiv_images)
