# The two style sheets, compiled into the program (theme_sheets.hpp).

set(sheet_header ${CMAKE_CURRENT_BINARY_DIR}/generated/theme_sheets.hpp)
add_custom_command(OUTPUT ${sheet_header}
  COMMAND ${CMAKE_COMMAND} -DOUT=${sheet_header} -DLIGHT=${CMAKE_CURRENT_LIST_DIR}/light.css
          -DDARK=${CMAKE_CURRENT_LIST_DIR}/dark.css -P ${CMAKE_CURRENT_LIST_DIR}/embed_sheets.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/light.css ${CMAKE_CURRENT_LIST_DIR}/dark.css
          ${CMAKE_CURRENT_LIST_DIR}/embed_sheets.cmake
  COMMENT "Embedding the style sheets"
  VERBATIM)
target_sources(skiv_gui_core PRIVATE ${sheet_header})
