# libFuzzer harnesses (ZELKO_FUZZ, clang): one program per loader, run by scripts/fuzz.sh over
# the seed corpus in tests/fuzz/seeds/<name>. Each asserts its loader's contract and aborts
# when it breaks, which libFuzzer reports as a crash with the input that did it.
if(ZELKO_FUZZ)
  foreach(name gltf image track shape music)
    add_executable(fuzz_${name} tests/fuzz/fuzz_${name}.cpp)
    target_compile_options(fuzz_${name} PRIVATE ${ZELKO_WARNINGS} ${ZELKO_FUZZ_FLAGS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE zelko_core)
  endforeach()
endif()
