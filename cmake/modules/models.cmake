# Models: the check of every embedded model, the load benchmark and the review tool.

# Every model holds what the program relies on and loads into a model with shapes.
zelko_add_test(models_test GPU SOURCES tests/models_test.cpp)

# Review: each model rendered through the program's renderer, and a drop test per container.
add_executable(model_view tools/model_view.cpp)
target_compile_options(model_view PRIVATE ${ZELKO_WARNINGS})
target_link_libraries(model_view PRIVATE zelko_core)

# First-frame load of the seven models (decode, mips, upload, shapes); needs a display.
zelko_add_benchmark(models_bench tests/models_bench.cpp)
