# Configures and builds mq-client/tests/embed, which adds the source tree with
# add_subdirectory, then checks that only the library's targets were generated and
# that the consumer runs.
# Inputs: SOURCE_DIR, CONSUMER_DIR, WORK_DIR, CXX, CXX_FLAGS, BUILD_TYPE, UNITY_BUILD.
file(REMOVE_RECURSE ${WORK_DIR})
string(TOUPPER "${BUILD_TYPE}" BUILD_TYPE_UPPER)
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# Neither libcurl nor GoogleTest may be needed: finding them is made impossible. What is
# checked is the CMake, not the code, which the tree compiles with its own flags: the
# build type's optimisation (-O3 for Release) is left out.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR} -G Ninja
    -DZELO_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS_${BUILD_TYPE_UPPER}=-O0"
    -DCMAKE_UNITY_BUILD=${UNITY_BUILD})

run(ninja -C ${WORK_DIR} -t targets all)
set(targets "${run_output}")
foreach(unwanted zelo-api zelo-sim zelo_cli_core zelo_sim_core _test _bench _fuzz gtest gmock)
  if(targets MATCHES "${unwanted}")
    message(FATAL_ERROR "the embedded build generates '${unwanted}':\n${targets}")
  endif()
endforeach()
foreach(wanted consumer zelo_mq_client)
  if(NOT targets MATCHES "${wanted}")
    message(FATAL_ERROR "the embedded build lacks '${wanted}':\n${targets}")
  endif()
endforeach()

run(${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer)
run(${WORK_DIR}/consumer)
if(NOT run_output STREQUAL "wss://mq-eu.zelo.io\n")
  message(FATAL_ERROR "unexpected output of the consumer: ${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
