# Overlay images: the check of every embedded image and the review sheet tool.

# Every embedded image decodes as 1024 x 512 RGBA, not interlaced, with clear and solid parts.
zelko_add_test(overlay_art_test SOURCES tests/overlay_art_test.cpp)
target_link_libraries(overlay_art_test PRIVATE PkgConfig::STB)

# Review sheet: the images tinted as the overlay layers tint them, over the demo's backgrounds.
zelko_add_tool(overlay_sheet tools/overlay_sheet.cpp)
target_link_libraries(overlay_sheet PRIVATE PkgConfig::STB m)
