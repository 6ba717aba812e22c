# Models (assets 0 to 5 and 22): the environments, greeting pieces and ingredients, drawn at
# build time by gen_models (assets/models/) as glTF binary files and embedded.

zelko_add_tool(gen_models assets/models/gen_models.cpp assets/models/model_glb.cpp
  assets/models/model_mesh.cpp assets/models/model_texture.cpp assets/overlays/overlay_raster.cpp
  assets/overlays/overlay_text.cpp)
target_link_libraries(gen_models PRIVATE PkgConfig::STB m)

# In the ThreadSanitizer build the generator stays uninstrumented: it is a build step there.
if(ZELKO_TSAN)
  target_compile_options(gen_models PRIVATE -fno-sanitize=thread)
  target_link_options(gen_models PRIVATE -fno-sanitize=thread)
endif()

# The greeting plaques are lettered in League Spartan Black (fonts-league-spartan, as the
# overlay cards).
find_file(ZELKO_FONT_SPARTAN_BLACK LeagueSpartan-Black.otf
  PATHS /usr/share/fonts/opentype/league-spartan NO_DEFAULT_PATH REQUIRED)

set(ZELKO_MODEL_DIR ${CMAKE_BINARY_DIR}/models)
# Asset ids and the files gen_models writes for them, in the same order.
set(ZELKO_MODEL_IDS 0 1 2 3 4 5 22)
set(ZELKO_MODEL_FILES "")
foreach(name donkey mill face plate pyramid greetings ingredients)
  list(APPEND ZELKO_MODEL_FILES ${ZELKO_MODEL_DIR}/${name}.glb)
endforeach()

add_custom_command(OUTPUT ${ZELKO_MODEL_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELKO_MODEL_DIR}
  COMMAND gen_models --font ${ZELKO_FONT_SPARTAN_BLACK} --out ${ZELKO_MODEL_DIR}
  DEPENDS gen_models ${ZELKO_FONT_SPARTAN_BLACK}
  COMMENT "Drawing the models"
  VERBATIM)
add_custom_target(models_files ALL DEPENDS ${ZELKO_MODEL_FILES})

foreach(id file IN ZIP_LISTS ZELKO_MODEL_IDS ZELKO_MODEL_FILES)
  zelko_embed_asset(${id} ${file} DEPENDS models_files)
endforeach()

# A fresh run of the generator writes the same bytes as the build's run.
add_test(NAME models_deterministic
  COMMAND sh -c [[set -e; rm -rf "$1"; mkdir -p "$1"; "$0" --font "$3" --out "$1"; n=0; for f in "$2"/*.glb; do cmp "$f" "$1/$(basename "$f")"; n=$((n+1)); done; test "$n" -eq 7; echo "$n models identical"]]
          $<TARGET_FILE:gen_models> ${CMAKE_BINARY_DIR}/models_determinism ${ZELKO_MODEL_DIR}
          ${ZELKO_FONT_SPARTAN_BLACK})
set_tests_properties(models_deterministic PROPERTIES LABELS "assets" TIMEOUT 600)

