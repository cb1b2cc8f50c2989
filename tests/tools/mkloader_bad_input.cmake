# Bad input to mkloader: every refusal is one error line, a non-zero exit and no file left.
add_executable(mkloader_bad_input_test ${CMAKE_CURRENT_LIST_DIR}/mkloader_bad_input_test.cpp)
target_link_libraries(mkloader_bad_input_test PRIVATE loader_image_build GTest::gtest_main)
find_program(PRLIMIT prlimit REQUIRED)
target_compile_definitions(mkloader_bad_input_test PRIVATE MKLOADER="$<TARGET_FILE:mkloader>"
                           PRLIMIT="${PRLIMIT}")
# The write failure part way needs a complete build: mkloader and the loader object it links.
add_dependencies(mkloader_bad_input_test mkloader loader_target_soc)
gtest_discover_tests(mkloader_bad_input_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES LABELS tools)
