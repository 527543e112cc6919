# The harnesses' sources: built with libFuzzer and the sanitizers here (fuzz/CMakeLists.txt), and
# without them in the test build, which replays the kept inputs (tests/fuzz_regressions/).
set(fuzz_harness_sources
    "${CMAKE_CURRENT_LIST_DIR}/pe_reader_harness.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/record_reader_harness.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/module_host_harness.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/record_seed.cpp")
