# Renders the manual page PAGE with every groff warning turned on; any message fails.
execute_process(COMMAND groff -man -ww -Tutf8 ${PAGE}
  OUTPUT_QUIET ERROR_VARIABLE messages RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
  message(FATAL_ERROR "groff (status ${status}) on ${PAGE}:\n${messages}")
endif()
