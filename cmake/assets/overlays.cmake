# Overlay images (assets 6 to 17): generated at build time by gen_overlays (assets/overlays/)
# from assets/overlays/overlays.txt and fonts of Debian's packages, then embedded.

zelko_add_tool(gen_overlays assets/overlays/gen_overlays.cpp assets/overlays/overlay_raster.cpp
  assets/overlays/overlay_text.cpp)
target_link_libraries(gen_overlays PRIVATE PkgConfig::STB m)

# Fonts from fonts-league-spartan (scripts/setup.sh): Black for headlines, Bold for labels.
find_file(ZELKO_FONT_SPARTAN_BLACK LeagueSpartan-Black.otf
  PATHS /usr/share/fonts/opentype/league-spartan NO_DEFAULT_PATH REQUIRED)
find_file(ZELKO_FONT_SPARTAN_BOLD LeagueSpartan-Bold.otf
  PATHS /usr/share/fonts/opentype/league-spartan NO_DEFAULT_PATH REQUIRED)

set(ZELKO_OVERLAY_DIR ${CMAKE_BINARY_DIR}/overlays)
set(ZELKO_OVERLAY_ART ${CMAKE_SOURCE_DIR}/assets/overlays/overlays.txt)
set(ZELKO_OVERLAY_FONTS --font black=${ZELKO_FONT_SPARTAN_BLACK} --font bold=${ZELKO_FONT_SPARTAN_BOLD})
set(ZELKO_OVERLAY_PNGS "")
foreach(k RANGE 0 11)
  string(LENGTH "${k}" n)
  if(n EQUAL 1)
    set(k2 "0${k}")
  else()
    set(k2 "${k}")
  endif()
  list(APPEND ZELKO_OVERLAY_PNGS ${ZELKO_OVERLAY_DIR}/overlay_${k2}.png)
endforeach()

add_custom_command(OUTPUT ${ZELKO_OVERLAY_PNGS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELKO_OVERLAY_DIR}
  COMMAND gen_overlays --art ${ZELKO_OVERLAY_ART} ${ZELKO_OVERLAY_FONTS} --out ${ZELKO_OVERLAY_DIR}
  DEPENDS gen_overlays ${ZELKO_OVERLAY_ART} ${ZELKO_FONT_SPARTAN_BLACK} ${ZELKO_FONT_SPARTAN_BOLD}
  COMMENT "Drawing the overlay images"
  VERBATIM)
add_custom_target(overlays_files ALL DEPENDS ${ZELKO_OVERLAY_PNGS})

set(k 0)
foreach(png ${ZELKO_OVERLAY_PNGS})
  math(EXPR id "6 + ${k}")
  zelko_embed_asset(${id} ${png} DEPENDS overlays_files)
  math(EXPR k "${k} + 1")
endforeach()

# A fresh run of the generator writes the same bytes as the build's run.
add_test(NAME overlay_art_deterministic
  COMMAND sh -c [[set -e; rm -rf "$1"; mkdir -p "$1"; "$0" --art "$2" --font "$3" --font "$4" --out "$1"; n=0; for f in "$5"/overlay_*.png; do cmp "$f" "$1/$(basename "$f")"; n=$((n+1)); done; test "$n" -eq 12; echo "$n images identical"]]
          $<TARGET_FILE:gen_overlays> ${CMAKE_BINARY_DIR}/overlay_determinism ${ZELKO_OVERLAY_ART}
          black=${ZELKO_FONT_SPARTAN_BLACK} bold=${ZELKO_FONT_SPARTAN_BOLD} ${ZELKO_OVERLAY_DIR})
set_tests_properties(overlay_art_deterministic PROPERTIES LABELS "assets" TIMEOUT 600)

