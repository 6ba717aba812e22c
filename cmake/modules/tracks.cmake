# Timeline: the player's tests.
zelko_add_test(track_test SOURCES tests/track_test.cpp)
