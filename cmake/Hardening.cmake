# Release builds (the package, the release and bench presets) take Debian's hardening flags from
# dpkg-buildflags with every feature on: stack protector, _FORTIFY_SOURCE, format checks, full RELRO with
# immediate binding (PIE is the compiler's default); and stack clash and control-flow protection. Only the hardening flags are taken: the build type keeps
# its own optimisation and debug settings. Debug builds are left as they are, for the sanitizers and valgrind.
if(NOT IOS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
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
        include(CheckCXXCompilerFlag)
        foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
            string(MAKE_C_IDENTIFIER "TOLVANE_HAS${flag}" has_flag)
            check_cxx_compiler_flag(${flag} ${has_flag})
            if(${has_flag})
                list(APPEND TOLVANE_HARDENING_CXXFLAGS ${flag})
            endif()
        endforeach()
        add_compile_options(${TOLVANE_HARDENING_CPPFLAGS} ${TOLVANE_HARDENING_CXXFLAGS})
        add_link_options(${TOLVANE_HARDENING_LDFLAGS})
        message(STATUS "Hardening: ${TOLVANE_HARDENING_CPPFLAGS} ${TOLVANE_HARDENING_CXXFLAGS} "
                       "${TOLVANE_HARDENING_LDFLAGS}")
    else()
        message(WARNING "dpkg-buildflags not found: this release build is not hardened")
    endif()
endif()
