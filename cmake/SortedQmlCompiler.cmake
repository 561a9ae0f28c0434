# tolvane_sorted_qml_compiler(target): in Debug builds that compile through the compiler cache, the QML module
# target's QML is compiled by Qt's QML compiler through cmake/qmlcachegen_sorted.sh.in, which makes the C++ it
# writes the same from run to run, so that a fresh clone takes those objects from the cache. What ships is
# compiled by Qt's tool alone. Call it before qt_add_qml_module.
function(tolvane_sorted_qml_compiler target)
    if(NOT CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        return()
    endif()
    get_target_property(TOLVANE_QMLCACHEGEN Qt6::qmlcachegen IMPORTED_LOCATION)
    if(NOT TOLVANE_QMLCACHEGEN)
        return()
    endif()
    set(wrapper ${PROJECT_BINARY_DIR}/qmlcachegen_sorted.sh)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/qmlcachegen_sorted.sh.in ${wrapper} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_EXECUTABLE ${wrapper})
endfunction()
