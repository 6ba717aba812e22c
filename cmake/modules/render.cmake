# Render core: scene graph and drawing, glTF models and instancing, the fetch service.
zelko_add_test(scene_test SOURCES tests/scene_test.cpp)
zelko_add_test(model_test GPU SOURCES tests/model_test.cpp tests/gltf_fixture.cpp)
zelko_add_benchmark(scene_bench tests/scene_bench.cpp tests/gltf_fixture.cpp)

# The drawing checks again where the driver lacks texture gathers (Mesa hides the extension),
# so the scene shader's 25-read shadow filter stays compiled and correct.
add_test(NAME model_test_no_gather COMMAND model_test --gtest_filter=rendering.*)
set_tests_properties(model_test_no_gather PROPERTIES LABELS gpu RESOURCE_LOCK display TIMEOUT 600
  ENVIRONMENT "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_gather" WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
