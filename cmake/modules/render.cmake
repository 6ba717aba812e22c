# Render core: scene graph and drawing, glTF models and instancing, the fetch service.
zelko_add_test(scene_test SOURCES tests/scene_test.cpp)
zelko_add_test(model_test GPU SOURCES tests/model_test.cpp tests/gltf_fixture.cpp)
zelko_add_benchmark(scene_bench tests/scene_bench.cpp tests/gltf_fixture.cpp)
