# Installs the library into a fresh prefix, then configures, builds and runs the
# example as an outside project that finds it with find_package.
# Inputs: BUILD_DIR, EXAMPLE_DIR, WORK_DIR, CXX, CXX_FLAGS, BUILD_TYPE.
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component zelo_mq_client --prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
    -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# Without a key the example reports the library's configuration error and exits with 1.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ZELO_API_KEY ${WORK_DIR}/build/print_events
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^Configuration error: Missing API key")
  message(FATAL_ERROR "unexpected result of the example (${rc}): ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
