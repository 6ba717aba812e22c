# Physics world: unit tests and the step benchmark (scripts/bench-physics.sh runs it).
zelko_add_test(physics_test SOURCES tests/physics_test.cpp)
zelko_add_benchmark(physics_bench tests/physics_bench.cpp)
