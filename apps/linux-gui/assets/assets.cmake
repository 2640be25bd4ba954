# Artwork generated at build time: the tray logo in its four colour schemes, rasterized with
# rsvg-convert and embedded as ARGB32 pixmaps (tray_pixmaps.hpp).

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(tray_pixmap_gen ${CMAKE_CURRENT_LIST_DIR}/tray_pixmap_gen.cpp)
target_link_libraries(tray_pixmap_gen PRIVATE PkgConfig::GDK_PIXBUF skiv_warnings)

set(tray_art_dir ${CMAKE_CURRENT_BINARY_DIR}/tray_art)
set(tray_logo ${CMAKE_CURRENT_LIST_DIR}/tray_logo.svg.in)
set(tray_pngs)
set(tray_args)
# name | main colour | lighter part | badge | gap around the badge
foreach(scheme
    "connected|#ffffff|#ffffff|none|0"
    "no_status|#ff0000|#ff0000|none|0"
    "not_connected|#808080|#808080|none|0"
    "reauth|#f38020|#fbae40|inline|11.5")
  string(REPLACE "|" ";" f "${scheme}")
  list(GET f 0 name)
  list(GET f 1 MAIN)
  list(GET f 2 LIGHT)
  list(GET f 3 BADGE)
  list(GET f 4 BADGE_GAP)
  configure_file(${tray_logo} ${tray_art_dir}/${name}.svg @ONLY)
  add_custom_command(OUTPUT ${tray_art_dir}/${name}.png
    COMMAND ${RSVG_CONVERT} -w 48 -h 48 -o ${tray_art_dir}/${name}.png ${tray_art_dir}/${name}.svg
    DEPENDS ${tray_art_dir}/${name}.svg ${tray_logo}
    VERBATIM)
  list(APPEND tray_pngs ${tray_art_dir}/${name}.png)
  list(APPEND tray_args ${name}=${tray_art_dir}/${name}.png)
endforeach()

set(tray_header ${CMAKE_CURRENT_BINARY_DIR}/generated/tray_pixmaps.hpp)
add_custom_command(OUTPUT ${tray_header}
  COMMAND tray_pixmap_gen ${tray_header} ${tray_args}
  DEPENDS tray_pixmap_gen ${tray_pngs}
  COMMENT "Embedding the tray pixmaps"
  VERBATIM)
target_sources(skiv_gui_core PRIVATE ${tray_header})
