# The soundtrack's measuring tool (loudness, peak, tempo, spectrum) and its test.

zelko_add_tool(music_measure tools/music_measure.cpp)
target_link_libraries(music_measure PRIVATE PkgConfig::SNDFILE PkgConfig::KISSFFT PkgConfig::STB)

# The measuring tool's spectral and accent measures on synthetic signals.
zelko_add_test(music_measure_test LABELS music SOURCES tests/music_measure_test.cpp)
target_include_directories(music_measure_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(music_measure_test PRIVATE PkgConfig::KISSFFT)
