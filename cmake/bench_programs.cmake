# Included at the end of bench/CMakeLists.txt (its imported targets are the folder's own). The
# benchmark programs are built by the target `benchmarks` (make bench).
#
# In a build with the tests (make test) they are left out of `all`: each of them is program code
# at -O2 -g1 linked with the whole libraries, some 14 % of a clean build for programs the tests
# never run. `all` checks their sources instead, compiled as test code is (RADIDEV_TEST_FLAGS,
# the tests' precompiled header) but for their syntax only (scripts/compile-check), at about a
# third of the cost, so that a change breaking a benchmark's source still breaks the build. A build folder
# without the tests (a benchmark folder) builds them in `all` as before.
add_custom_target(benchmarks)
get_property(radidev_bench_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(bench_target IN LISTS radidev_bench_targets)
  get_target_property(bench_type ${bench_target} TYPE)
  if(NOT bench_type STREQUAL "EXECUTABLE")
    continue()
  endif()
  add_dependencies(benchmarks ${bench_target})
  if(NOT TARGET test_support)
    continue()
  endif()
  set_target_properties(${bench_target} PROPERTIES EXCLUDE_FROM_ALL ON)
  get_target_property(bench_dir ${bench_target} SOURCE_DIR)
  get_target_property(bench_sources ${bench_target} SOURCES)
  set(bench_check_sources "")
  foreach(source IN LISTS bench_sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${bench_dir})
    list(APPEND bench_check_sources ${source})
  endforeach()
  get_target_property(bench_libraries ${bench_target} LINK_LIBRARIES)
  add_library(${bench_target}_compiles OBJECT ${bench_check_sources})
  # test_support for the tests' precompiled header, whose macros a reusing target must define.
  target_link_libraries(${bench_target}_compiles PRIVATE ${bench_libraries} test_support)
  target_compile_options(${bench_target}_compiles PRIVATE ${RADIDEV_TEST_FLAGS})
  target_precompile_headers(${bench_target}_compiles REUSE_FROM test_support)
  # Syntax only: about 40 % cheaper than generating the code nobody links.
  set_target_properties(${bench_target}_compiles PROPERTIES
                        CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/compile-check;${CMAKE_CXX_COMPILER_LAUNCHER}")
endforeach()
