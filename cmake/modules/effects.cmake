# Effects and overlays, and the mip chain builder: tests.
zelko_add_test(mip_test SOURCES tests/mip_test.cpp)
zelko_add_test(effects_test GPU SOURCES tests/effects_test.cpp)

# Review: tiles captured frames into one contact sheet (scripts/contact-sheet.sh).
zelko_add_tool(contact_sheet tools/contact_sheet.cpp)
target_link_libraries(contact_sheet PRIVATE PkgConfig::STB m)

# Processor cost of the per-frame instance building.
zelko_add_benchmark(effects_bench tests/effects_bench.cpp)

# Review: luminance, clipped share and flash rate of captured frames.
zelko_add_tool(frame_stats tools/frame_stats.cpp)
target_link_libraries(frame_stats PRIVATE PkgConfig::STB m)
