# Food scene: tests on fixture models (GL context for the model uploads).
zelko_add_test(food_test GPU SOURCES tests/food_test.cpp tests/gltf_fixture.cpp)
# The real frame loop with the embedded models: the scene shows in every environment.
zelko_add_test(food_frames_test GPU SOURCES tests/food_frames_test.cpp)
