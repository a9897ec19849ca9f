# zelo-mqtt's Debian package: the program, its manual page, completions, the systemd
# unit, its settings file (mode 0600: it holds the API key) and the maintainer scripts
# that enable, start and stop the unit. Included from
# cmake/packaging.cmake before include(CPack).
include(GNUInstallDirs)

if(TARGET zelo-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/mqtt/systemd/zelo-mqtt.service
    DESTINATION lib/systemd/system COMPONENT zelo-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/mqtt/systemd/zelo-mqtt.default RENAME zelo-mqtt
    DESTINATION /etc/default COMPONENT zelo-mqtt
    PERMISSIONS OWNER_READ OWNER_WRITE)
  install(FILES ${PROJECT_SOURCE_DIR}/mqtt/systemd/zelo-mqtt.lintian-overrides RENAME zelo-mqtt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT zelo-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/zelo-mqtt.bash RENAME zelo-mqtt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT zelo-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/_zelo-mqtt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT zelo-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/zelo-mqtt.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT zelo-mqtt)

  # The manual page, made like the others.
  configure_file(${PROJECT_SOURCE_DIR}/man/zelo-mqtt.1.in ${PROJECT_BINARY_DIR}/man/zelo-mqtt.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/zelo-mqtt.1.gz
    COMMAND gzip -9nkf zelo-mqtt.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/zelo-mqtt.1
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    COMMENT "Compressing zelo-mqtt.1")
  add_custom_target(zelo_mqtt_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/man/zelo-mqtt.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/zelo-mqtt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT zelo-mqtt)
  if(ZELO_BUILD_TESTS)
    add_test(NAME man_zelo-mqtt_renders_silently
      COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_BINARY_DIR}/man/zelo-mqtt.1 -P ${PROJECT_SOURCE_DIR}/man/tests/render_silently.cmake)
  endif()

  get_cmake_property(zelo_mqtt_components COMPONENTS)
  if(zelo-mqtt IN_LIST zelo_mqtt_components)
    list(APPEND CPACK_COMPONENTS_ALL zelo-mqtt)
  endif()
  set(CPACK_DEBIAN_ZELO-MQTT_PACKAGE_NAME zelo-mqtt)
  set(CPACK_DEBIAN_ZELO-MQTT_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_ZELO-MQTT_PACKAGE_SUGGESTS "mosquitto, zelo-sim")
  # libcurl is loaded on first use, as by zelo-api, so the shared-library scan misses it.
  if(CPACK_DEBIAN_ZELO-API_PACKAGE_DEPENDS)
    set(CPACK_DEBIAN_ZELO-MQTT_PACKAGE_DEPENDS "${CPACK_DEBIAN_ZELO-API_PACKAGE_DEPENDS}")
  endif()
  # The settings file is a conffile; the maintainer scripts enable, start, stop and
  # purge the unit as dh_installsystemd's would. Strict permissions give the scripts
  # mode 0755 and conffiles 0644 whatever the modes of the checkout.
  set(CPACK_DEBIAN_ZELO-MQTT_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/mqtt/systemd/conffiles;${PROJECT_SOURCE_DIR}/mqtt/systemd/postinst;${PROJECT_SOURCE_DIR}/mqtt/systemd/prerm;${PROJECT_SOURCE_DIR}/mqtt/systemd/postrm")
  set(CPACK_DEBIAN_ZELO-MQTT_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  set(CPACK_DEBIAN_ZELO-MQTT_DESCRIPTION "bridge of Zelo IoT cloud devices to an MQTT broker
zelo-mqtt publishes every device of a Zelo account to an MQTT broker with its
full state, follows the platform's device events, turns commands published to
the devices into control requests, and announces the devices to Home Assistant
through MQTT discovery. Includes a systemd unit, the manual page and
completions for bash, zsh and fish.")
endif()
