# The audio module's tests (label "audio"); the soundtrack they play is built in cmake/assets/music.cmake.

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
