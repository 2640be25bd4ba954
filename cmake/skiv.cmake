# Shared build helpers.

add_library(skiv_warnings INTERFACE)
target_compile_options(skiv_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(SKIV_WERROR)
  target_compile_options(skiv_warnings INTERFACE -Werror)
endif()

if(SKIV_SANITIZE)
  add_compile_options(-fsanitize=${SKIV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SKIV_SANITIZE})
  if(SKIV_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio uses std::atomic_thread_fence, which GCC flags under TSan (-Wtsan).
    add_compile_options(-Wno-tsan)
  endif()
  # GCC's flow warnings misfire on instrumented code (inside the standard library's optional and
  # string); the default build keeps them. They must follow -Wall, which turns them on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(skiv_warnings INTERFACE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  endif()
endif()

if(SKIV_FUZZ)
  # Libraries get coverage instrumentation; the fuzz targets link the fuzzer driver.
  # clang 14's function sanitizer can't emit coroutines ("difference across sections").
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# skiv_library(name DEPS ...): a static library from src/*.cpp with include/ public.
function(skiv_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT srcs)
    message(FATAL_ERROR "${name}: no sources under ${CMAKE_CURRENT_SOURCE_DIR}/src")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS} skiv_warnings)
endfunction()

# skiv_test(name LABEL label SOURCES ... DEPS ...): a gtest program; its cases become ctest tests.
# Labels: unit (pure code), link (real sockets), gui (needs a display), dbus (needs a session bus).
function(skiv_test name)
  if(NOT SKIV_BUILD_TESTS OR SKIV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main skiv_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE SKIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SKIV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Window and bus tests share the display, the session bus and the user's data directory.
  set(serial FALSE)
  if(A_LABEL MATCHES "^(gui|dbus|e2e)$")
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT 120 RUN_SERIAL ${serial}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# skiv_test_dir(prefix DEPS ...): every tests/<name>_test.cpp becomes the program <prefix>_<name>_test.
# The file name picks the label: *_link_test (real sockets), *_dbus_test (private session bus),
# *_gui_test (needs a display), *_e2e_test (whole program); anything else is a unit test.
function(skiv_test_dir prefix)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(label unit)
    foreach(kind link dbus gui e2e)
      if(base MATCHES "_${kind}_test$")
        set(label ${kind})
      endif()
    endforeach()
    skiv_test(${prefix}_${base} LABEL ${label} SOURCES ${src} DEPS ${A_DEPS})
  endforeach()
endfunction()
