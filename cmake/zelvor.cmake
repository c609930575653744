# zelvor_library(NAME [DEPS target...] [DEFINES name=value...]): a static library of every .cpp in the calling folder.
# Each folder owns one library; dependencies are named, not implied.
set_property(GLOBAL PROPERTY ZELVOR_LIBRARIES "")

function(zelvor_library name)
  cmake_parse_arguments(A "" "" "DEPS;DEFINES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    target_compile_definitions(${name} PUBLIC ${A_DEFINES})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    target_compile_definitions(${name} INTERFACE ${A_DEFINES})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZELVOR_LIBRARIES ${name})
endfunction()

# zelvor_test_suite(DIR LABEL): one GoogleTest program per folder of tests/, linked with every
# library; each test case is registered with ctest under LABEL.
function(zelvor_test_suite dir label)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  get_filename_component(area ${dir} NAME)
  get_property(libs GLOBAL PROPERTY ZELVOR_LIBRARIES)
  add_executable(test_${area} ${srcs})
  target_link_libraries(test_${area} PRIVATE ${libs} zelvor_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${area} PRIVATE
    ZELVOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELVOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${area} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
