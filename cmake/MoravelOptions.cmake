# Standard, warnings and defines shared by every target of the project.
add_library(moravel_options INTERFACE)
target_compile_features(moravel_options INTERFACE cxx_std_20)
target_compile_options(moravel_options INTERFACE -Wall -Wextra)
target_compile_definitions(moravel_options INTERFACE _GNU_SOURCE)

# A library per folder: every .cpp of the folder and of its platform
# implementation folder. Parts with other needs (Qt, further operations) sit
# in subfolders with libraries of their own.
function(moravel_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINK;PUBLIC_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC moravel_options ${ARG_PUBLIC_LINK} PRIVATE ${ARG_LINK})
endfunction()

# The longest test takes about 25 s, under a sanitizer too: a test that hangs
# fails after two minutes instead of holding the run for ten.
set(MORAVEL_TEST_TIMEOUT 120)

# One test program per folder: every .cpp of tests/<folder>, labelled with the
# folder so a preset can run a subset (one label: gtest discovery cannot carry
# a list).
function(moravel_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target moravel_${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE moravel_options moravel_test_support
                                          GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LINK})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${folder} TIMEOUT ${MORAVEL_TEST_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# The project's core libraries that exist so far, lowest first.
function(moravel_core_libraries out)
  set(found "")
  foreach(lib moravel_res moravel_platform moravel_support moravel_xml moravel_device moravel_profile moravel_discovery moravel_journal moravel_app)
    if(TARGET ${lib})
      list(APPEND found ${lib})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
