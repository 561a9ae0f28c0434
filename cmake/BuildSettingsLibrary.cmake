# tolvane_add_settings(target login_host probe_targets dev_ca [pinned_keys]): a library holding one set of
# compiled-in build settings. The app links tolvane_settings; the end-to-end build of the app links one
# pointing at loopback.
function(tolvane_add_settings target login_host probe_targets dev_ca)
    set(TOLVANE_LOGIN_HOST_RESOLVED "${login_host}")
    set(TOLVANE_PROBE_TARGETS "${probe_targets}")
    set(TOLVANE_DEV_CA "${dev_ca}")
    set(TOLVANE_PINNED_KEYS "${ARGN}")
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
    configure_file(${PROJECT_SOURCE_DIR}/src/tolvane_config.h.in ${dir}/tolvane_config.h @ONLY)
    tolvane_settings_library(${target} ${dir})
endfunction()

# tolvane_settings_library(target dir): the settings library for a tolvane_config.h in dir, written at
# configure time (above) or by a build step (a header listed among its sources then, so it is made first).
function(tolvane_settings_library target dir)
    # Objects, not an archive: the app layer refers to them, and they must not depend on link order.
    add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/src/build_settings.cpp ${ARGN})
    target_include_directories(${target} PUBLIC ${dir})
    target_link_libraries(${target} PUBLIC tolvane_core)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/build_settings.cpp
        PROPERTIES COMPILE_OPTIONS "${TOLVANE_OWN_WARNINGS}")
endfunction()
