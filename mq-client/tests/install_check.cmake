# Installs the library into a fresh prefix, then builds the example as an outside
# project twice: with find_package, and with the flags of the pkg-config file.
# Inputs: BUILD_DIR, EXAMPLE_DIR, WORK_DIR, CXX, CXX_FLAGS, BUILD_TYPE.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# Without a key the example reports the library's configuration error and exits with 1.
function(expect_missing_key_error program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ZELO_API_KEY ${program}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^Configuration error: Missing API key")
    message(FATAL_ERROR "unexpected result of ${program} (${rc}): ${err}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component libzelo-mq-client-dev --prefix ${prefix})

# The project's warning flags are not part of the exported interface.
file(GLOB_RECURSE exported ${prefix}/*-targets*.cmake)
foreach(file ${exported})
  file(READ ${file} text)
  if(text MATCHES "zelo_warnings")
    message(FATAL_ERROR "${file} exports the warnings target")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
expect_missing_key_error(${WORK_DIR}/build/print_events)

# The same example with nothing but the compiler and pkg-config.
file(GLOB_RECURSE pc_file ${prefix}/*/zelo-mq-client.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no zelo-mq-client.pc was installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs zelo-mq-client)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX} -std=c++23 ${cxx_flags} ${EXAMPLE_DIR}/print_events.cpp ${pc_flags} -o ${WORK_DIR}/print_events_pc)
expect_missing_key_error(${WORK_DIR}/print_events_pc)
file(REMOVE_RECURSE ${WORK_DIR})
