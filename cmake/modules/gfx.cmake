# Graphics layer, render targets and post chain: GPU tests under a display.
zelko_add_test(gfx_test GPU SOURCES tests/gfx_test.cpp)
zelko_add_test(target_test GPU SOURCES tests/target_test.cpp)
