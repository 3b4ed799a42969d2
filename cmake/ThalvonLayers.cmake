# The time a test program may take. A sanitized build runs the same program several times slower
# (ThreadSanitizer about ten times), so its programs get four times as long.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(TH_TEST_TIMEOUT 3600)
else()
  set(TH_TEST_TIMEOUT 900)
endif()

# Compiles a target's files in batches (a unity build) when THALVON_UNITY is on.
function(th_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${THALVON_UNITY}
                        UNITY_BUILD_BATCH_SIZE ${THALVON_UNITY_BATCH_SIZE})
  # In a batch every file but the batch's own is an included one, and GCC then warns about each
  # class that uses a type of an anonymous namespace (every TEST_F over such a fixture).
  if(THALVON_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The include folder of a layer: links to its own source folder and to those of the layers it
# names among its dependencies, so that "<layer>/Header.h" of any other layer is not found when a
# file of this layer is compiled. The links live in the build folder.
function(th_layer_include_dir dir deps out)
  set(root ${CMAKE_BINARY_DIR}/layers/${dir})
  file(MAKE_DIRECTORY ${root})
  # Links of an earlier configuration go first (only the links; nothing they point to).
  file(GLOB old LIST_DIRECTORIES true ${root}/*)
  foreach(link ${old})
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
  endforeach()
  set(folders ${dir})
  foreach(dep ${deps})
    if(dep MATCHES "^th_([a-z]+)$" AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${CMAKE_MATCH_1})
      list(APPEND folders ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(folder ${folders})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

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
# file needs no edit here; a layer with no sources yet is an interface library. DEPS are linked
# publicly, PRIVATE_DEPS only into the layer itself (libraries its headers do not hand on).
function(th_add_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.h)
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  th_layer_include_dir(${dir} "${L_DEPS}" include_dir)
  if(cpp)
    add_library(${name} STATIC ${srcs})
    th_remoc_on_new_files(${name} "${srcs}")
    target_include_directories(${name} PUBLIC ${include_dir})
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
    th_unity_build(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_dir})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# One GoogleTest executable per layer, from every .cpp in tests/<dir>.
function(th_add_layer_tests name dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp
       ${CMAKE_SOURCE_DIR}/tests/${dir}/*.h)
  # Helpers that several programs share are compiled once, in a library of their own.
  get_property(helpers GLOBAL PROPERTY TH_TEST_HELPER_SOURCES)
  if(helpers)
    list(REMOVE_ITEM srcs ${helpers})
  endif()
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(NOT cpp)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock th_testsupport)
  # Test code is mostly expectation macros: optimising it less shortens the build noticeably, and
  # the code under test keeps the release optimisation of its library.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  th_unity_build(${name})
  target_compile_definitions(${name} PRIVATE
      THALVON_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures"
      THALVON_TEST_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(name STREQUAL "app_tests" OR name STREQUAL "views_tests" OR name STREQUAL "interchange_tests")
    target_compile_definitions(${name} PRIVATE THALVON_TEST_WIDGETS)
    target_link_libraries(${name} PRIVATE th_testmain_widgets)
  else()
    target_link_libraries(${name} PRIVATE th_testmain)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${TH_TEST_TIMEOUT})
endfunction()

# A helper of the tests that more than one program (tests or benchmarks) uses: one library,
# compiled once, whose files the programs' own file lists leave out. Give both .cpp and .h files,
# so that moc runs over a helper's headers in one place only.
function(th_add_test_helper name)
  cmake_parse_arguments(H "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM H_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/)
  add_library(${name} STATIC ${H_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${H_DEPS})
  th_unity_build(${name})
  set_property(GLOBAL APPEND PROPERTY TH_TEST_HELPER_SOURCES ${H_SOURCES})
endfunction()
