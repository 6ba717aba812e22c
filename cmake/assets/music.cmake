# Soundtrack (asset 23): composed, synthesised and encoded at build time by gen_music
# (assets/music/), embedded as MP3.

zelko_add_tool(gen_music
  assets/music/gen_music.cpp
  assets/music/music_voices.cpp
  assets/music/music_patterns.cpp
  assets/music/music_arrange.cpp
  assets/music/music_mix.cpp
  assets/music/music_encode.cpp)
target_link_libraries(gen_music PRIVATE PkgConfig::LAME Threads::Threads)

set(ZELKO_SOUNDTRACK ${CMAKE_BINARY_DIR}/music/soundtrack.mp3)
add_custom_command(OUTPUT ${ZELKO_SOUNDTRACK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/music
  COMMAND gen_music ${ZELKO_SOUNDTRACK}
  DEPENDS gen_music
  COMMENT "Composing and encoding the soundtrack"
  VERBATIM)
add_custom_target(music_files ALL DEPENDS ${ZELKO_SOUNDTRACK})
zelko_embed_asset(23 ${ZELKO_SOUNDTRACK} DEPENDS music_files)

# In the ThreadSanitizer build the generator stays uninstrumented: it is a build step there,
# not a subject, and instrumented synthesis would take minutes.
if(ZELKO_TSAN)
  target_compile_options(gen_music PRIVATE -fno-sanitize=thread)
  target_link_options(gen_music PRIVATE -fno-sanitize=thread)
endif()
