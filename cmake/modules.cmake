# zz_module(NAME DIR DEPS...): a static library of every .cpp file below DIR,
# or a header-only interface library while DIR has no .cpp file yet.
function(zz_module name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# zz_test(NAME DIR DEPS...): one GoogleTest program of every .cpp file below
# DIR, its cases discovered when the tests run.
function(zz_test name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(label unit)
  if(name STREQUAL "test_integration")
    set(label integration)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "ZZ_SERVER_BINARY=$<TARGET_FILE:zerezodize>")
endfunction()
