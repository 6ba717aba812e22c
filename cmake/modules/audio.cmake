# Soundtrack (asset 23): composed, synthesised and encoded at build time by gen_music, embedded
# as MP3; the audio tests (label "audio") and a measuring tool for loudness, peak and tempo.

zelko_add_tool(gen_music tools/gen_music.cpp)
target_link_libraries(gen_music PRIVATE PkgConfig::LAME Threads::Threads)

zelko_add_tool(music_measure tools/music_measure.cpp)
target_link_libraries(music_measure PRIVATE PkgConfig::SNDFILE PkgConfig::KISSFFT)

set(ZELKO_SOUNDTRACK ${CMAKE_BINARY_DIR}/music/soundtrack.mp3)
add_custom_command(OUTPUT ${ZELKO_SOUNDTRACK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/music
  COMMAND gen_music ${ZELKO_SOUNDTRACK}
  DEPENDS gen_music
  COMMENT "Composing and encoding the soundtrack"
  VERBATIM)
add_custom_target(music_files ALL DEPENDS ${ZELKO_SOUNDTRACK})
zelko_embed_asset(23 ${ZELKO_SOUNDTRACK} DEPENDS music_files)

# One test program, run as three CTest entries: the unit tests, the playback tests that open
# the (dummy) audio device, and the offline playback test; each playback may start once per
# process.
zelko_add_test(audio_test LABELS audio SOURCES tests/audio_test.cpp)
set_tests_properties(audio_test PROPERTIES
  ENVIRONMENT "SDL_AUDIODRIVER=dummy;GTEST_FILTER=-MusicPlayback.*:MusicOffline.*")
add_test(NAME audio_playback_test COMMAND audio_test --gtest_filter=MusicPlayback.*)
set_tests_properties(audio_playback_test PROPERTIES LABELS audio TIMEOUT 120
  ENVIRONMENT "SDL_AUDIODRIVER=dummy" WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME audio_offline_test COMMAND audio_test --gtest_filter=MusicOffline.*)
set_tests_properties(audio_offline_test PROPERTIES LABELS audio TIMEOUT 120
  ENVIRONMENT "SDL_AUDIODRIVER=dummy" WORKING_DIRECTORY ${CMAKE_BINARY_DIR})

# In the ThreadSanitizer build the generator stays uninstrumented: it is a build step there,
# not a subject, and instrumented synthesis would take minutes.
if(ZELKO_TSAN)
  target_compile_options(gen_music PRIVATE -fno-sanitize=thread)
  target_link_options(gen_music PRIVATE -fno-sanitize=thread)
endif()
