# Frame loop, math and asset table tests; the capture tool; the end-to-end test.
zelko_add_test(app_test SOURCES tests/app_test.cpp)

# Capture tool: frames of the real frame loop as PNGs (tests and review).
add_executable(capture tools/capture.cpp)
target_compile_options(capture PRIVATE ${ZELKO_WARNINGS})
target_link_libraries(capture PRIVATE zelko_core)

# End to end: the real program under Xvfb with the dummy audio driver.
add_test(NAME e2e_program COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e_test.sh $<TARGET_FILE:zelko>)
set_tests_properties(e2e_program PROPERTIES LABELS "gpu;e2e" RESOURCE_LOCK display TIMEOUT 300)

zelko_add_test(frame_test GPU SOURCES tests/frame_test.cpp)

# The capture tool against the program's own frame loop fed the same samples.
zelko_add_test(capture_test GPU SOURCES tests/capture_test.cpp)
target_compile_definitions(capture_test PRIVATE ZELKO_CAPTURE="$<TARGET_FILE:capture>")
add_dependencies(capture_test capture)

# The folders' include graph: no cycle, core/ alone at the bottom, app/ on top.
add_test(NAME layout_check COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layout.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(layout_check PROPERTIES LABELS "layout")
