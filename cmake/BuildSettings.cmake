# The build settings' rules, checked when the build is configured.
#
# tolvane_check_build_settings(OUT_HOST <var> BUILD_TYPE <type> MULTI_CONFIG <bool> LOGIN_HOST <host> DEV_CA <path>)
#
# Only a single-config Debug build may trust a dev CA: every other build type, and every multi-config build
# (the usual kind for phones), could ship it. The login host defaults to the bundled service on loopback in a
# Debug build only; any other build must name its login service. Sets OUT_HOST to the host to compile in.
function(tolvane_check_build_settings)
    cmake_parse_arguments(ARG "" "OUT_HOST;BUILD_TYPE;MULTI_CONFIG;LOGIN_HOST;DEV_CA" "" ${ARGN})
    if(NOT ARG_MULTI_CONFIG AND ARG_BUILD_TYPE STREQUAL "Debug")
        set(debug TRUE)
    else()
        set(debug FALSE)
    endif()
    if(ARG_DEV_CA AND NOT debug)
        message(FATAL_ERROR
            "TOLVANE_DEV_CA is for single-config Debug builds only; this build "
            "(CMAKE_BUILD_TYPE '${ARG_BUILD_TYPE}', multi-config ${ARG_MULTI_CONFIG}) trusts the platform "
            "alone. Configure it again with -DTOLVANE_DEV_CA=")
    endif()
    set(host "${ARG_LOGIN_HOST}")
    if(host STREQUAL "")
        if(NOT debug)
            message(FATAL_ERROR
                "TOLVANE_LOGIN_HOST is not set: a build that is not a Debug build must name its login "
                "service, for example: cmake --preset release -DTOLVANE_LOGIN_HOST=login.example.com")
        endif()
        set(host "localhost:8443")
    endif()
    set(${ARG_OUT_HOST} "${host}" PARENT_SCOPE)
endfunction()
