# The build settings' rules, checked when the build is configured.
#
# tolvane_check_build_settings(OUT_HOST <var> BUILD_TYPE <type> MULTI_CONFIG <bool> LOGIN_HOST <host> DEV_CA <path>
#                              [PROBE_TARGETS <ip:port;ip:port;...>] [PINNED_KEYS <pin;pin;...>])
#
# The lists take ';' or ',' between their items: a quoted "a;b" arrives here as two arguments, so they are
# keywords of many values.
#
# Only a single-config Debug build may trust a dev CA: every other build type, and every multi-config build
# (the usual kind for phones), could ship it. The login host defaults to the bundled service on loopback in a
# Debug build only; any other build must name its login service. Sets OUT_HOST to the host to compile in.
function(tolvane_check_build_settings)
    cmake_parse_arguments(ARG "" "OUT_HOST;BUILD_TYPE;MULTI_CONFIG;LOGIN_HOST;DEV_CA" "PROBE_TARGETS;PINNED_KEYS"
        ${ARGN})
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
    # Port 0 means "any free port" to a listener; as a place to connect to it names nothing.
    if(host MATCHES ":0+$")
        message(FATAL_ERROR "TOLVANE_LOGIN_HOST: '${host}' names port 0; name the service's port")
    endif()
    string(REPLACE "," ";" targets "${ARG_PROBE_TARGETS}")
    foreach(target IN LISTS targets)
        string(STRIP "${target}" target)
        if(target MATCHES ":0+$")
            message(FATAL_ERROR "TOLVANE_PROBE_TARGETS: '${target}' names port 0; name each target's port")
        endif()
    endforeach()
    tolvane_check_pinned_keys("${ARG_PINNED_KEYS}")
    set(${ARG_OUT_HOST} "${host}" PARENT_SCOPE)
endfunction()

# Key pins are optional; when given, two or more distinct ones, so that a backup key is always named: a single
# pin would lock every user out the day that key is replaced. Each is the base64 SHA-256 of a
# SubjectPublicKeyInfo, as `openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64` prints.
function(tolvane_check_pinned_keys pins)
    string(REPLACE "," ";" pins "${pins}")
    list(REMOVE_ITEM pins "")
    if(NOT pins)
        return()
    endif()
    set(seen "")
    foreach(pin IN LISTS pins)
        string(STRIP "${pin}" pin)
        string(LENGTH "${pin}" length)
        # 32 bytes are 43 characters and one '='; the last character carries 2 unused bits, always zero.
        if(NOT length EQUAL 44 OR NOT pin MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
            message(FATAL_ERROR "TOLVANE_PINNED_KEYS: '${pin}' is not the base64 SHA-256 of a key (44 "
                                "characters ending in '=')")
        endif()
        list(FIND seen "${pin}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "TOLVANE_PINNED_KEYS: '${pin}' is named twice")
        endif()
        list(APPEND seen "${pin}")
    endforeach()
    list(LENGTH seen count)
    if(count LESS 2)
        message(FATAL_ERROR "TOLVANE_PINNED_KEYS: name two or more keys, so that a backup key is always "
                            "pinned; one pin locks every user out when its key is replaced")
    endif()
endfunction()
