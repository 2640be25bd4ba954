# cmake -DOUT=header -DLIGHT=light.css -DDARK=dark.css -P embed_sheets.cmake
file(READ ${LIGHT} light)
file(READ ${DARK} dark)
file(WRITE ${OUT} "#pragma once\n// Generated from assets/light.css and assets/dark.css.\n\n"
  "namespace skiv::gui {\n"
  "inline constexpr const char* light_sheet = R\"css(${light})css\";\n"
  "inline constexpr const char* dark_sheet = R\"css(${dark})css\";\n"
  "}  // namespace skiv::gui\n")
