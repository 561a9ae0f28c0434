# Release builds (the package, the release and bench presets) take Debian's hardening flags from
# dpkg-buildflags with every feature on: stack protector, _FORTIFY_SOURCE, format checks, full RELRO with
# immediate binding (PIE is the compiler's default); and stack clash and control-flow protection. Only the
# hardening flags are taken: the build type keeps its own optimisation and debug settings. Debug builds are
# left as they are, for the sanitizers and valgrind; so are sanitizer builds (the fuzzers), since
# _FORTIFY_SOURCE's checked functions hide accesses from AddressSanitizer.
if(NOT IOS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(DPKG_BUILDFLAGS)
        foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                        ${DPKG_BUILDFLAGS} --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(flags UNIX_COMMAND "${flags}")
            list(FILTER flags INCLUDE REGEX
                "^(-fstack-protector.*|-fstack-clash-protection|-fcf-protection.*|-D_FORTIFY_SOURCE=.*|-Wformat.*|-Werror=format-security|-Wl,-z,.*)$")
            set(TOLVANE_HARDENING_${kind} ${flags})
        endforeach()
        # What newer Debian releases add by default, where this compiler and CPU have it: stack clash
        # protection, and control-flow protection (x86's CET; arm64's branch protection).
        list(APPEND TOLVANE_HARDENING_CXXFLAGS -fstack-clash-protection)
        if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
            list(APPEND TOLVANE_HARDENING_CXXFLAGS -fcf-protection)
        elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
            list(APPEND TOLVANE_HARDENING_CXXFLAGS -mbranch-protection=standard)
        endif()
        add_compile_options(${TOLVANE_HARDENING_CPPFLAGS} ${TOLVANE_HARDENING_CXXFLAGS})
        add_link_options(${TOLVANE_HARDENING_LDFLAGS})
        message(STATUS "Hardening: ${TOLVANE_HARDENING_CPPFLAGS} ${TOLVANE_HARDENING_CXXFLAGS} "
                       "${TOLVANE_HARDENING_LDFLAGS}")
    else()
        message(WARNING "dpkg-buildflags not found: this release build is not hardened")
    endif()
endif()
