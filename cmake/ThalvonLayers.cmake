# Moc's own dependencies (the headers it read last time) miss a header that joins a layer, so an
# incremental build would leave the new class without its meta-object code. When the layer's file
# list changes, the target's moc stamp is removed and moc runs again.
function(th_remoc_on_new_files name files)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.txt)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL "${files}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
    file(WRITE ${list_file} "${files}")
  endif()
endfunction()

# One static library per layer. Sources are gathered from the layer's folder so that adding a
# file needs no edit here; a layer with no sources yet is an interface library.
function(th_add_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.h)
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${srcs})
    th_remoc_on_new_files(${name} "${srcs}")
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# One GoogleTest executable per layer, from every .cpp in tests/<dir>.
function(th_add_layer_tests name dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/${dir}/*.h)
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(NOT cpp)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/THTestMain.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock th_testsupport)
  # Test code is mostly expectation macros: optimising it less shortens the build noticeably, and
  # the code under test keeps the release optimisation of its library.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  target_compile_definitions(${name} PRIVATE
      THALVON_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures"
      THALVON_TEST_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(name STREQUAL "app_tests" OR name STREQUAL "views_tests" OR name STREQUAL "interchange_tests")
    target_compile_definitions(${name} PRIVATE THALVON_TEST_WIDGETS)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900)
endfunction()
