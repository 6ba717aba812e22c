# Food scene: tests on fixture models (GL context for the model uploads).
zelko_add_test(food_test GPU SOURCES tests/food_test.cpp tests/gltf_fixture.cpp)
# The real frame loop with the embedded models: the scene shows in every environment.
zelko_add_test(food_frames_test GPU SOURCES tests/food_frames_test.cpp)

# Measuring run of the food scene in the real frame loop: per-frame cost split, allocations,
# items and lost items per environment (tools/food_measure.cpp has the usage).
add_executable(food_measure tools/food_measure.cpp)
target_compile_options(food_measure PRIVATE ${ZELKO_WARNINGS})
target_link_libraries(food_measure PRIVATE zelko_core)

# The camera over the whole embedded timeline, computed without rendering.
zelko_add_test(camera_path_test SOURCES tests/camera_path_test.cpp)
