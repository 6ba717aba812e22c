# Physics world: unit tests and the step benchmark (scripts/bench-physics.sh runs it).
#
# The tests run twice, at 1 worker thread and at 14 (the scheduler caps it at hardware
# threads - 1); ZELKO_PHYSICS_WORKERS sets the count for the test program.
zelko_add_test(physics_test SOURCES tests/physics_test.cpp tests/physics_pile.cpp)
set_tests_properties(physics_test PROPERTIES ENVIRONMENT "ZELKO_PHYSICS_WORKERS=14")
add_test(NAME physics_test_1_worker COMMAND physics_test)
set_tests_properties(physics_test_1_worker PROPERTIES ENVIRONMENT "ZELKO_PHYSICS_WORKERS=1"
  TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
zelko_add_benchmark(physics_bench tests/physics_bench.cpp tests/physics_pile.cpp)

# ThreadSanitizer build (scripts/test-tsan.sh): the scheduler's own tests, and a pile stepped
# on 14 workers, then on 1.
if(ZELKO_TSAN)
  add_test(NAME physics_tsan_pile COMMAND physics_test --gtest_filter=physics_sched.*:physics_pile.*)
  set_tests_properties(physics_tsan_pile PROPERTIES LABELS physics_tsan TIMEOUT 900
    ENVIRONMENT "ZELKO_PHYSICS_WORKERS=14" WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
