# Effects and overlays, and the mip chain builder: tests.
zelko_add_test(mip_test SOURCES tests/mip_test.cpp)
zelko_add_test(effects_test GPU SOURCES tests/effects_test.cpp)
