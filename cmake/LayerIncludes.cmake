# The layers' arrows point one way: core <- login domain <- login data / login presentation <- app. Each
# build of a layer's library first checks that its sources include no project header outside the prefixes
# it may use, so an include that points up the layers fails the build, not a review.

# tolvane_layer_library(target LAYER name SOURCES file... LINKS lib... MAY_USE prefix...)
# A static library for one layer: its sources, what it links (publicly), the include check and our own
# warnings.
function(tolvane_layer_library target)
    cmake_parse_arguments(ARG "" "LAYER" "SOURCES;LINKS;MAY_USE" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    target_compile_options(${target} PRIVATE ${TOLVANE_OWN_WARNINGS})
    tolvane_layer(${target} LAYER "${ARG_LAYER}" MAY_USE ${ARG_MAY_USE})
endfunction()

# tolvane_layer(target LAYER name MAY_USE prefix...)
# The include check alone, for a library made another way (the QML module).
function(tolvane_layer target)
    cmake_parse_arguments(ARG "" "LAYER" "MAY_USE" ${ARGN})
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.(h|cpp|qml)$" AND NOT IS_ABSOLUTE "${source}")
            list(APPEND files "${dir}/${source}")
        elseif(source MATCHES "\\.(h|cpp)$" AND source MATCHES "^${PROJECT_SOURCE_DIR}/src/")
            list(APPEND files "${source}")
        endif()
    endforeach()
    string(REPLACE ";" "|" files "${files}")
    string(REPLACE ";" "|" allowed "${ARG_MAY_USE}")
    add_custom_target(${target}_layer_check
        COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" "-DALLOWED=${allowed}" "-DLAYER=${ARG_LAYER}"
                "-DSRC=${PROJECT_SOURCE_DIR}/src" -P ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake
        COMMENT "Checking the includes of the ${ARG_LAYER} layer"
        VERBATIM)
    add_dependencies(${target} ${target}_layer_check)
endfunction()
