# Manual pages, shell completions, and the Debian packages CPack makes from the install
# components: zelo-api, zelo-sim and libzelo-mq-client-dev. Only for the top-level build.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/man ${PROJECT_BINARY_DIR}/man)
add_subdirectory(${PROJECT_SOURCE_DIR}/completions ${PROJECT_BINARY_DIR}/completions)

# One package per component that this build installs.
get_cmake_property(zelo_install_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component IN ITEMS zelo-api zelo-sim libzelo-mq-client-dev)
  if(component IN_LIST zelo_install_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zelo-api maintainers <maintainers@zelo.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # name_version-release_arch.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends computed from the linked shared libraries

set(CPACK_DEBIAN_ZELO-API_PACKAGE_NAME zelo-api)
set(CPACK_DEBIAN_ZELO-API_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ZELO-API_PACKAGE_SUGGESTS "jq, zelo-sim")
# zelo-api loads libcurl when it first needs it (it is not linked with it), so the
# package that holds libcurl.so.4 here is named as a dependency by hand.
find_library(ZELO_CURL_RUNTIME NAMES libcurl.so.4)
if(ZELO_CURL_RUNTIME)
  get_filename_component(curl_runtime "${ZELO_CURL_RUNTIME}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${curl_runtime}" OUTPUT_VARIABLE curl_owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[:,].*" "" curl_package "${curl_owner}")
  if(curl_package)
    execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${curl_package}"
                    OUTPUT_VARIABLE curl_version ERROR_QUIET)
    string(REGEX REPLACE "-[^-]*$" "" curl_version "${curl_version}")  # the upstream version
    set(CPACK_DEBIAN_ZELO-API_PACKAGE_DEPENDS "${curl_package} (>= ${curl_version})")
  endif()
endif()
set(CPACK_DEBIAN_ZELO-API_DESCRIPTION "command-line client for the Zelo IoT cloud OpenAPI
zelo-api runs one operation of the Zelo cloud's end-user OpenAPI per call
(homes, rooms, devices, device control, weather, notifications, statistics,
camera captures) and prints the answer as JSON; its subscribe command prints
device events as JSON lines. Includes the manual page and completions for
bash, zsh and fish.")

set(CPACK_DEBIAN_ZELO-SIM_PACKAGE_NAME zelo-sim)
set(CPACK_DEBIAN_ZELO-SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_ZELO-SIM_PACKAGE_SUGGESTS "zelo-api, curl")
set(CPACK_DEBIAN_ZELO-SIM_DESCRIPTION "local simulator of the Zelo IoT cloud OpenAPI and message service
zelo-sim serves a simulated Zelo platform on 127.0.0.1 for a fixture account,
for trying zelo-api without an account and for testing scripts end to end.
Admin endpoints set faults (error answers, delays, closed connections) and
push device events.")

set(CPACK_DEBIAN_LIBZELO-MQ-CLIENT-DEV_PACKAGE_NAME libzelo-mq-client-dev)
set(CPACK_DEBIAN_LIBZELO-MQ-CLIENT-DEV_PACKAGE_SECTION libdevel)
# Static libraries: what their users compile and link against.
# The JSON library's version is part of the library's interface (its namespace):
# exactly the upstream version built with, any Debian revision.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+)\\.([0-9]+).*" "\\1" nlohmann_json_major_minor "${nlohmann_json_VERSION}")
string(REGEX REPLACE "^([0-9]+\\.[0-9]+)\\.([0-9]+).*" "\\2" nlohmann_json_patch "${nlohmann_json_VERSION}")
math(EXPR nlohmann_json_next_patch "${nlohmann_json_patch} + 1")
set(CPACK_DEBIAN_LIBZELO-MQ-CLIENT-DEV_PACKAGE_DEPENDS
    "libboost-dev (>= 1.81) | libboost1.81-dev, libssl-dev, nlohmann-json3-dev (>= ${nlohmann_json_VERSION}), nlohmann-json3-dev (<< ${nlohmann_json_major_minor}.${nlohmann_json_next_patch}~)")
set(CPACK_DEBIAN_LIBZELO-MQ-CLIENT-DEV_DESCRIPTION "C++ library for Zelo IoT cloud device events (development files)
zelo-mq-client keeps a WebSocket connection to the Zelo message service and
delivers decoded device events on a channel. Headers, static libraries,
CMake package and pkg-config file, and an example.")

# zelo-mqtt's package, kept in its own file.
include(${PROJECT_SOURCE_DIR}/mqtt/packaging.cmake)

# Every package's /usr/share/doc/<package>: the copyright notice and the Debian changelog
# of this release, which Debian policy asks of every binary package. The date is the
# configure time's, or $SOURCE_DATE_EPOCH's.
string(TIMESTAMP zelo_release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP zelo_release_year "%Y" UTC)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(doc_dir ${PROJECT_BINARY_DIR}/package-doc/${component})
  file(WRITE ${doc_dir}/copyright
"${component}, part of zelo ${PROJECT_VERSION}
Copyright ${zelo_release_year} ${CPACK_PACKAGE_CONTACT}
All rights reserved.
")
  file(WRITE ${doc_dir}/changelog.Debian
"${component} (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${zelo_release_date}
")
  execute_process(COMMAND gzip -9nf changelog.Debian WORKING_DIRECTORY ${doc_dir} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
endforeach()

include(CPack)
