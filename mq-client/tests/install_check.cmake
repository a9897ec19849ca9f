# Installs the library into a fresh prefix, then builds the example as an outside
# project twice: with find_package, and with the flags of the pkg-config file.
# Both, and the Debian package, must ask for exactly the JSON library version the
# library was built with: a consumer offered the next patch version is refused.
# Inputs: BUILD_DIR, EXAMPLE_DIR, WORK_DIR, CXX, CXX_FLAGS, BUILD_TYPE,
# NLOHMANN_JSON_VERSION.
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

# What is checked is the package, not the code: the build type's optimisation is left out.
string(TOUPPER "${BUILD_TYPE}" BUILD_TYPE_UPPER)
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS_${BUILD_TYPE_UPPER}=-O0")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
expect_missing_key_error(${WORK_DIR}/build/print_events)

# A JSON library one patch version on, as CMake and pkg-config packages.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+)\\.([0-9]+).*" "\\1" json_major_minor "${NLOHMANN_JSON_VERSION}")
string(REGEX REPLACE "^([0-9]+\\.[0-9]+)\\.([0-9]+).*" "\\2" json_patch "${NLOHMANN_JSON_VERSION}")
math(EXPR json_patch "${json_patch} + 1")
set(other_json_version ${json_major_minor}.${json_patch})
set(other_json ${WORK_DIR}/other-json)
file(WRITE ${other_json}/cmake/nlohmann_jsonConfigVersion.cmake "
set(PACKAGE_VERSION ${other_json_version})
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
")
file(WRITE ${other_json}/cmake/nlohmann_jsonConfig.cmake "
message(STATUS \"using nlohmann_json ${other_json_version}\")
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
endif()
")
file(WRITE ${other_json}/pkgconfig/nlohmann_json.pc
     "Name: nlohmann_json\nDescription: JSON\nVersion: ${other_json_version}\nCflags:\n")
# CMake passes over a version it is not asked for and goes on to look elsewhere.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build-other -G Ninja
                  -DCMAKE_PREFIX_PATH=${prefix} -Dnlohmann_json_DIR=${other_json}/cmake
                  -DCMAKE_CXX_COMPILER=${CXX}
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(out MATCHES "using nlohmann_json ${other_json_version}")
  message(FATAL_ERROR "the installed CMake package accepts nlohmann_json ${other_json_version} "
                      "(built with ${NLOHMANN_JSON_VERSION}): ${out}")
endif()

# The Debian package of the headers and libraries pins the same version.
file(READ ${BUILD_DIR}/CPackConfig.cmake cpack_config)
string(REPLACE "." "\\." escaped_version "${NLOHMANN_JSON_VERSION}")
if(NOT cpack_config MATCHES "nlohmann-json3-dev \\(>= ${escaped_version}\\), nlohmann-json3-dev \\(<< ${other_json_version}~\\)")
  message(FATAL_ERROR "the -dev package does not pin nlohmann-json3-dev ${NLOHMANN_JSON_VERSION}")
endif()

# The same example with nothing but the compiler and pkg-config.
file(GLOB_RECURSE pc_file ${prefix}/*/zelo-mq-client.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no zelo-mq-client.pc was installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}:${other_json}/pkgconfig
                  pkg-config --cflags --libs zelo-mq-client
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the pkg-config file accepts nlohmann_json ${other_json_version} "
                      "(built with ${NLOHMANN_JSON_VERSION}): ${out}")
endif()
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs zelo-mq-client)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX} -std=c++23 ${cxx_flags} ${EXAMPLE_DIR}/print_events.cpp ${pc_flags} -o ${WORK_DIR}/print_events_pc)
expect_missing_key_error(${WORK_DIR}/print_events_pc)
file(REMOVE_RECURSE ${WORK_DIR})
