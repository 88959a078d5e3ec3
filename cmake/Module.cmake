# Unity builds of the tests: the files of one test program or one test helper library are compiled
# in batches, each batch as one translation unit, so the headers and templates they share
# (GoogleTest, JSON, the core's own headers) are parsed and instantiated once per batch instead of
# once per file; the tests are most of the build's compile time. Names local to a test file
# (anonymous namespaces, statics) then share a batch with its neighbours' and must not clash.
# TAMSOREL_UNITY_BUILD=OFF compiles the tests file by file, which rebuilds less after an edit.
option(TAMSOREL_UNITY_BUILD "Compile the tests and their helpers in batches of files" ON)
function(tamsorel_unity target)
  if(TAMSOREL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# tamsorel_module(NAME DIRS DEPS...): a static library made of every .cpp directly in DIRS (a list;
# subfolders are not included, so a subfolder can be a module of its own).
# New source files are picked up without editing CMake (CONFIGURE_DEPENDS).
function(tamsorel_module name dir)
  set(globs)
  foreach(d IN LISTS dir)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src/core)
    target_compile_options(${name} PRIVATE ${TAMSOREL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARGN})
    tamsorel_use_pch(CORE ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src/core)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tamsorel_test(NAME DIR DEPS...): one GoogleTest program made of every .cpp directly in DIR,
# linking DEPS (the module under test and the test helpers of its layer). As with modules,
# subfolders are not included: a submodule's tests are a program of their own.
function(tamsorel_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${TAMSOREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  tamsorel_use_pch(TESTS ${name})
  tamsorel_unity(${name})
  target_compile_definitions(${name} PRIVATE
    TAMSOREL_BIN_DIR="${CMAKE_BINARY_DIR}/bin" TAMSOREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS core)
endfunction()
