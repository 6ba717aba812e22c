# Graphics layer, render targets and post chain: GPU tests under a display.
zelko_add_test(gfx_test GPU SOURCES tests/gfx_test.cpp)
zelko_add_test(target_test GPU SOURCES tests/target_test.cpp)

# The same target and post-chain checks on the single-sample path (no multisampled targets);
# the resize storm and the allocation count already ran above.
add_test(NAME target_test_no_msaa
  COMMAND target_test --no-msaa --gtest_filter=-*ResizeEdgesAndStorm:*FramesAllocateNothing)
set_tests_properties(target_test_no_msaa PROPERTIES LABELS gpu RESOURCE_LOCK display TIMEOUT 600
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
