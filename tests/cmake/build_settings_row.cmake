# One row of the build-settings rules, run in script mode: prints the host a build would compile in, or
# stops with the rule's message.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BuildSettings.cmake)
tolvane_check_build_settings(OUT_HOST host BUILD_TYPE "${BUILD_TYPE}" MULTI_CONFIG "${MULTI_CONFIG}"
    LOGIN_HOST "${LOGIN_HOST}" DEV_CA "${DEV_CA}" PROBE_TARGETS "${PROBE_TARGETS}" PINNED_KEYS "${PINNED_KEYS}")
message(STATUS "login host: ${host}")
