# Shared compile settings and the helpers every area uses.

add_library(corvane_options INTERFACE)
target_compile_features(corvane_options INTERFACE cxx_std_23)
target_include_directories(corvane_options INTERFACE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
# Designated initializers that leave members at their defaults are intended.
# g++ 12 also mistakes the frame allocation of Asio's awaitables for a
# mismatched new/delete pair once coroutines are inlined into each other.
target_compile_options(corvane_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
if(CORVANE_WERROR)
  target_compile_options(corvane_options INTERFACE -Werror)
endif()
if(CORVANE_SANITIZE)
  target_compile_options(corvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(corvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(CORVANE_TSAN)
  # Asio's handler blocks add a fence that ThreadSanitizer does not model;
  # the scheduler's mutex already orders the handlers, so g++'s warning
  # about the fence is no finding.
  target_compile_options(corvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(corvane_options INTERFACE -fsanitize=thread)
  # Any report fails the case; tests/tsan.supp names the library reports
  # that are not ours, each with its reason.
  set(corvane_tsan_options
    "halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()

# corvane_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC corvane_options ${ARG_DEPS})
endfunction()

# corvane_test(NAME SOURCES a_test.cpp DEPS lib ... [LABELS l ...] [TIMEOUT s]
#              [RESOURCE_LOCK r ...] [RUN_SERIAL]): one GoogleTest binary whose
# cases ctest runs one process each, named NAME.Suite.Case, so that a slow or
# hanging case is seen alone and the cases of one binary run in parallel.
# LABELS, TIMEOUT (per case), RESOURCE_LOCK and RUN_SERIAL apply to every case.
# Every binary labelled "threads" is also a dependency of thread_tests, the
# target scripts/test builds in the ThreadSanitizer tree.
include(GoogleTest)
add_custom_target(thread_tests)
function(corvane_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvane_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(thread_tests ${name})
  endif()
  set(environment "CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ASAN_OPTIONS=detect_leaks=1")
  if(CORVANE_TSAN)
    list(APPEND environment "TSAN_OPTIONS=${corvane_tsan_options}")
  endif()
  # gtest_discover_tests cuts list-valued properties at their first item, so
  # the properties are set by a file ctest reads after the cases are listed;
  # a bracket argument keeps each list whole.
  set(properties "TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT [==[${environment}]==]")
  if(ARG_LABELS)
    string(APPEND properties " LABELS [==[${ARG_LABELS}]==]")
  endif()
  if(ARG_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
  endif()
  if(ARG_RUN_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  # Listed when ctest starts, not at build time: a sanitized binary then
  # never runs inside the build.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${name}_cases)
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties_file}
    "if(${name}_cases)\n  set_tests_properties(\${${name}_cases} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()
