# Every trick that makes the build and its test run quicker, in one place. Each can be turned off on its own
# (the option named), and each has a check that fails when it stops working, so a toolkit update or a new
# suite cannot quietly make the loop slower or a test stop running.
#
# | trick | buys (s, 2 cores: second clone / one-line change) | its check |
# |---|---|---|
# | compiler cache: ccache with the clone as its base directory, `-ffile-prefix-map`, and nothing on a compile line that names the clone (TOLVANE_COMPILER_CACHE) | 160 / -1 | `build_speed_compile_lines_name_no_clone` |
# | batches: each target compiles as batches of 8 sources, written naming their sources relative to themselves (TOLVANE_UNITY_BUILD) | 2 / 5; 92 from an empty cache (dev 117 to 77, asan 236 to 185) | the same check reads every batch |
# | the QML compiler's C++ the same in every run: its local declarations sorted, Qt's hash seed fixed (TOLVANE_SORTED_QML) | 9 / 0 | the wrapper compiles each QML file twice and fails the build when the two differ |
# | Qt Test's folder definitions left off the suites' compile lines (TOLVANE_LEAN_TEST_DEFINITIONS) | 75 / 0 | `build_speed_compile_lines_name_no_clone` |
# | mold links Debug builds where it is installed (TOLVANE_MOLD_LINK) | 7 / 8 | `build_speed_links_with_mold` |
#
# Measured side by side, each trick off against all on, on a second clone of the same sources (the path the
# cache serves) and after a one-line change, pinned to two cores: scripts/measure-build-speed (seconds of the
# dev build's plain checks and the asan build, off minus on). The batches serve the compiles no cache holds:
# their third figure is two fresh clones with empty caches, built side by side, one without them.

# Batches that name their sources relative to themselves, and a cache that keys them by those names.
option(TOLVANE_UNITY_BUILD "Compile each target in batches of sources" ON)
option(TOLVANE_COMPILER_CACHE "Compile through ccache where it is installed" ON)
option(TOLVANE_SORTED_QML "Debug builds through the cache: the QML compiler's C++ made the same in every run" ON)
option(TOLVANE_MOLD_LINK "Debug builds link with mold where it is installed" ON)
option(TOLVANE_LEAN_TEST_DEFINITIONS "Qt Test's folder definitions left off the suites' compile lines" ON)

set(CMAKE_UNITY_BUILD ${TOLVANE_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
if(TOLVANE_UNITY_BUILD)
    # g++ takes a .cpp included into a batch for a header, and warns of every coroutine frame that holds a
    # file-local type, as it would of a class in a header. Each source still builds alone without it.
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# A build of sources compiled before, in this clone or another on the machine, takes their objects from the
# cache. Paths under the clone are hashed relative to it (ccache's base directory) and written relative into
# objects (debug information, __FILE__); every batch names its sources relative to itself (below).
find_program(TOLVANE_CCACHE ccache)
if(TOLVANE_COMPILER_CACHE AND TOLVANE_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${TOLVANE_CCACHE})
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

find_program(TOLVANE_MOLD mold)
set(TOLVANE_LINKS_WITH_MOLD OFF)
if(TOLVANE_MOLD_LINK AND TOLVANE_MOLD AND CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_CROSSCOMPILING
   AND NOT IOS)
    add_link_options(-fuse-ld=mold)
    set(TOLVANE_LINKS_WITH_MOLD ON)
endif()

# Qt's generators read QHash in its seeded order: fixed, what they write is the same from run to run.
if(TOLVANE_SORTED_QML)
    set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "env QT_HASH_SEED=0")
endif()

# Qt Test puts this clone's folders on every suite's compile line, for QFINDTESTDATA, which no suite uses: left
# out, so that the compiler cache serves the suites of every clone.
macro(tolvane_speed_after_qt)
    # No Qt Designer forms: without the scan for them, a target whose sources need no moc has no generator
    # step.
    set(CMAKE_AUTOUIC OFF)
    if(TOLVANE_LEAN_TEST_DEFINITIONS)
        get_target_property(_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
        list(FILTER _test_definitions EXCLUDE REGEX "QT_TESTCASE_(BUILD|SOURCE)DIR")
        set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_test_definitions}")
    endif()
endmacro()

# tolvane_sorted_qml_compiler(target): in Debug builds that compile through the compiler cache, the QML module
# target's QML is compiled by Qt's QML compiler through cmake/qmlcachegen_sorted.sh.in, which makes the C++ it
# writes the same from run to run (and fails when it cannot), so that a fresh clone takes those objects from
# the cache. What ships is compiled by Qt's tool alone. Call it before qt_add_qml_module.
function(tolvane_sorted_qml_compiler target)
    if(NOT TOLVANE_SORTED_QML OR NOT CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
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

function(_tolvane_targets_under dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        _tolvane_targets_under(${subdir} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The unity build's batches, written by hand: CMake 3.25 writes each batch as #include "<absolute path>", so
# the same source compiles to a different batch in every clone and a compiler cache shared by clones never
# hits. These batches name each source relative to the batch, in the folder CMake uses for its own
# (CMakeFiles/<target>.dir/Unity/unity_N_cxx.cxx, which scripts/tidy reads): for every target built in
# batches, its C++ sources from the source tree, 8 a batch, in the order given; generated sources (in the
# build tree) stay on their own.
function(_tolvane_write_batches_of target)
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" OR NOT unity)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(members)
    foreach(source ${sources})
        if(NOT source MATCHES "\\.(cpp|cxx|cc)$" OR source MATCHES "^\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_source)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
        get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(in_source AND NOT in_build AND NOT skip)
            list(APPEND members ${path})
        endif()
    endforeach()
    # The generated sources left out are compiled one by one, as CMake's own batches would not be
    # relocatable either.
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    if(NOT members)
        return()
    endif()
    set(batch_dir ${binary_dir}/CMakeFiles/${target}.dir/Unity)
    set(index 0)
    set(content "")
    set(count 0)
    set(batches)
    list(LENGTH members total)
    foreach(path ${members})
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${batch_dir} OUTPUT_VARIABLE relative)
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR total "${total} - 1")
        if(count EQUAL 8 OR total EQUAL 0)
            set(batch ${batch_dir}/unity_${index}_cxx.cxx)
            file(CONFIGURE OUTPUT ${batch} CONTENT "/* batch of ${target}, written by cmake/BuildSpeed.cmake */\n${content}")
            list(APPEND batches ${batch})
            math(EXPR index "${index} + 1")
            set(content "")
            set(count 0)
        endif()
    endforeach()
    set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batches})
endfunction()

# tolvane_speed_at_end(): called last, once every target exists: writes the batches, and adds the checks that
# need the whole build's compile lines.
function(tolvane_speed_at_end)
    if(TOLVANE_UNITY_BUILD)
        _tolvane_targets_under(${PROJECT_SOURCE_DIR} targets)
        foreach(target ${targets})
            _tolvane_write_batches_of(${target})
        endforeach()
    endif()
    if(NOT TOLVANE_BUILD_TESTS)
        return()
    endif()
    if(CMAKE_CXX_COMPILER_LAUNCHER AND TOLVANE_LEAN_TEST_DEFINITIONS)
        add_test(NAME build_speed_compile_lines_name_no_clone
            COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
                    -P ${PROJECT_SOURCE_DIR}/cmake/check_compile_lines.cmake)
        set_tests_properties(build_speed_compile_lines_name_no_clone PROPERTIES LABELS unit)
    endif()
    if(TOLVANE_LINKS_WITH_MOLD AND TARGET test_either)
        add_test(NAME build_speed_links_with_mold
            COMMAND /bin/sh -c "readelf -p .comment \"$1\" | grep -q mold || { echo \"$1 was not linked by mold\"; exit 1; }"
                    check $<TARGET_FILE:test_either>)
        set_tests_properties(build_speed_links_with_mold PROPERTIES LABELS unit)
    endif()
endfunction()
